#pragma once
// The tool-calling loop of one agent: ask the model, run the tools it calls one after
// another, hand their results back, until it answers without tool calls, for at most ten
// model requests. Streamed, every data line of the model's replies gives one item (its new
// text, often empty) and the end gives ("", done).

#include "services/agent/AgentDialect.h"
#include "services/agent/AgentToolSet.h"
#include "services/ai/AIStream.h"

#include <QCoro/QCoroTask>
#include <memory>

class AgentRunner : public std::enable_shared_from_this<AgentRunner> {
public:
    static constexpr int kMaxTurns = 10;

    AgentRunner(std::shared_ptr<AgentDialect> dialect, AgentToolSet tools, QString apiSpec);

    const AgentDialect &dialect() const { return *m_dialect; }
    const AgentToolSet &tools() const { return m_tools; }

    // The text of all model turns joined; throws AIError.
    QCoro::Task<QString> run(AgentInput input);
    AIStream runStreamed(AgentInput input);

private:
    struct StreamControl;
    QCoro::Task<AgentTurn> oneShotTurn(HttpRequest request);
    QCoro::Task<AgentTurn> streamedTurn(HttpRequest request, std::shared_ptr<AIStreamSink> sink,
                                        std::shared_ptr<StreamControl> control);
    QCoro::Task<> streamLoop(AgentInput input, std::shared_ptr<AIStreamSink> sink,
                             std::shared_ptr<StreamControl> control);
    void logRun(const AgentInput &input) const;

    std::shared_ptr<AgentDialect> m_dialect;
    AgentToolSet m_tools;
    QString m_apiSpec;
};
