#pragma once
// Registers agent mode with the services that reach it through seams: the summary agent of
// the service factory, the chat pipeline's tool source, its MCP tool lister and its agent
// factory.

void registerAgentServices();
