#pragma once
// Reads a .docx back with an independent reader (python-docx under the system Python) and
// gives what it saw as JSON: paragraphs with their runs, the Normal and "List Bullet" styles.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <nlohmann/json.hpp>

namespace wh::test {

inline nlohmann::json read_docx_with_python(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(WH_TEST_FIXTURES_DIR "/docx_dump.py"), path});
    if (!p.waitForFinished(60000)) {
        ADD_FAILURE() << "python-docx did not finish";
        return {};
    }
    const QByteArray out = p.readAllStandardOutput();
    if (p.exitCode() != 0) {
        ADD_FAILURE() << "python-docx could not read " << path.toStdString() << ":\n"
                      << p.readAllStandardError().toStdString();
        return {};
    }
    return nlohmann::json::parse(out.toStdString());
}

// Texts of the paragraphs, in order.
inline std::vector<std::string> paragraph_texts(const nlohmann::json& dump) {
    std::vector<std::string> out;
    for (const auto& p : dump["paragraphs"]) out.push_back(p["text"].get<std::string>());
    return out;
}

}  // namespace wh::test
