/*
 * Decides by plain text checks whether a transcript counts as content, and joins a new take to
 * earlier text. A marker counts wherever it stands in the text, not just at its start.
 */
#include "gui/wizard/transcript_rules.h"

#include <QStringList>
#include <algorithm>

namespace wh {

namespace {

// A failure message that holds none of these markers is treated as content and lands in the box.
const QStringList FAILURE_MARKERS = {
    QStringLiteral("未检测到录音数据"),
    QStringLiteral("保存音频文件失败"),
    QStringLiteral("录音处理错误"),
    QStringLiteral("语音识别失败"),
    QStringLiteral("OpenAI 客户端未初始化"),
    QStringLiteral("OpenAI 转录失败"),
    QStringLiteral("OpenAI API key"),
    QStringLiteral("API key"),
    QStringLiteral("未找到 API key"),
    QStringLiteral("未初始化"),
    QStringLiteral("Error"),
    QStringLiteral("Unable to recognize"),
    QStringLiteral("No default input device"),
    QStringLiteral("error querying device"),
    QStringLiteral("音频设备错误"),
    QStringLiteral("查询音频设备失败"),
    QStringLiteral("音频设备不可用"),
};

}  // namespace

bool is_failure_text(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return true;
    const QString lower = trimmed.toLower();
    return std::any_of(FAILURE_MARKERS.begin(), FAILURE_MARKERS.end(),
                       [&](const QString& m) { return lower.contains(m.toLower()); });
}

QString merge_take(bool append, const QString& box_text, const QString& remembered,
                   const QString& take) {
    if (!append) return take;
    // Example: box "Slept well" and take " ate lunch " give "Slept well ate lunch"; a blank take
    // gives "Slept well" without a trailing blank.
    QString existing = box_text.trimmed();
    if (existing.isEmpty()) existing = remembered.trimmed();
    const QString added = take.trimmed();
    if (!existing.isEmpty() && !added.isEmpty()) return existing + QLatin1Char(' ') + added;
    return existing.isEmpty() ? added : existing;
}

}  // namespace wh
