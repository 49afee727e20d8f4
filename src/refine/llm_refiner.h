#pragma once
// The language-model refiner: turns a teacher's raw transcript into the text of one report
// field (a name, a short paragraph or a bullet list) with one chat-completion request whose
// answer must follow a strict JSON schema. In merge mode the field's existing text is
// combined with the new transcript. There is no rule-based fallback: a refinement either
// comes back from the model or fails.
//
// Everything a request needs is built anew for each call; an LLMRefiner holds only its key's
// client and its global style, and may be used from any one thread at a time.
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "models/step_model.h"
#include "utils/json_util.h"

namespace wh {

namespace openai {
class OpenAIClient;
}

// The refiner's own fallback writing style, used when the caller gives no style or an empty
// one (the content configuration's built-in style is a different, richer one).
inline const Json DEFAULT_GLOBAL_STYLE = {
    {"tone", "polite_parent_friendly"},
    {"conciseness", "high"},
    {"no_hallucination", true},
    {"language", "auto"},
};

inline constexpr const char* REFINER_MODEL = "gpt-4o-2024-08-06";
inline constexpr double REFINER_TEMPERATURE = 0.2;
inline constexpr std::chrono::seconds REFINER_TIMEOUT{30};
inline constexpr const char* REFINED_OUTPUT_SCHEMA_NAME = "refined_output";

// A refinement step that failed: `kind` names the failure for the log ("ValueError",
// "RateLimitError", "APITimeoutError", ...), what() is the failure text (UTF-8).
class RefinerFailure : public std::runtime_error {
  public:
    RefinerFailure(QString kind, const QString& message)
        : std::runtime_error(message.toStdString()), kind_(std::move(kind)) {}
    const QString& kind() const { return kind_; }
    QString message() const { return QString::fromUtf8(what()); }

  private:
    QString kind_;
};

// The model's answer brought into the field's shape.
struct NormalizedOutput {
    QString format;       // the output format
    QString text;         // the field's text
    QStringList bullets;  // bullets format only
};

struct RefineResult {
    std::optional<QString> text;  // absent on failure
    bool success = false;
};

class LLMRefiner {
  public:
    // api_key absent: loaded with load_api_key (its source is logged, the key never is).
    // global_style absent or empty: DEFAULT_GLOBAL_STYLE. Without a key there is no client and
    // every refinement fails without a request.
    explicit LLMRefiner(const std::optional<QString>& api_key = std::nullopt,
                        const std::optional<Json>& global_style = std::nullopt);
    ~LLMRefiner();
    LLMRefiner(const LLMRefiner&) = delete;
    LLMRefiner& operator=(const LLMRefiner&) = delete;

    bool has_client() const { return client_ != nullptr; }
    // The request's time-out (REFINER_TIMEOUT unless changed, e.g. by a test).
    void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }
    const Json& global_style() const { return global_style_; }

    // Never throws. (absent, false) without a client, for a blank transcript, for no usable
    // answer or for any failure (logged as a warning with the step id).
    RefineResult refine(const Step& step, const QString& transcript,
                        const Json& context_meta = Json::object(),
                        const std::optional<QString>& existing_content = std::nullopt) const;

    // The strict answer schema of an output format. Throws RefinerFailure for a format other
    // than "name", "paragraph" and "bullets" ("不支持的输出格式: <format>").
    static Json build_json_schema(const QString& output_format, const Json& module_rules);
    // The system prompt from the global style overlaid with the step's overrides.
    static QString build_system_prompt(const Json& global_style, const Json& style_overrides,
                                       bool is_merge_mode);
    // The user prompt. `language` is the style's language value (any JSON value). Throws
    // RefinerFailure when the step's rules cannot be used (e.g. `sentences` not a pair).
    static QString build_user_prompt(const Step& step, const QString& transcript,
                                     const Json& context_meta, const Json& language,
                                     const std::optional<QString>& existing_content);
    // One chat-completion request with the messages `model_input` and the answer schema.
    // Returns the answer object, or absent when the message has no content or the content
    // is not a JSON object. Service failures are classified (rate limit, rejected key,
    // time-out) and thrown as RefinerFailure.
    std::optional<Json> call_openai_responses(const Json& model_input, const Json& schema) const;
    // Throws RefinerFailure when a value has the wrong kind; a missing key gives "".
    static NormalizedOutput normalize_output(const Json& parsed_json, const QString& output_format);

    // The failure text that replaces a service failure text in the log, or absent when the
    // text matches none of the known kinds (rate limit, rejected key, time-out).
    static std::optional<QString> classify_failure(const QString& failure_text);

  private:
    std::shared_ptr<openai::OpenAIClient> client_;
    Json global_style_;
    std::chrono::milliseconds request_timeout_ = REFINER_TIMEOUT;
};

// The `global_style` of configs/config_content.json (`json_path` when given, else through the
// config resolver); a copy of DEFAULT_GLOBAL_STYLE when the file does not exist or has no
// `global_style`, and, with a warning, when it cannot be read.
Json load_global_style_from_json(const std::optional<QString>& json_path = std::nullopt);

}  // namespace wh
