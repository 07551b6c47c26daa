#pragma once
// The model services of a chat page as shared pointers: the last holder disposes the service
// (a failing dispose is logged, redacted) before it is deleted.

#include "services/ai/AIService.h"

#include <memory>

namespace ChatServices {
// Null for a null service.
std::shared_ptr<AIService> share(std::unique_ptr<AIService> service);
} // namespace ChatServices
