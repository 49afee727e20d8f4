// The e-mail encoders on arbitrary names and subjects: the message stays one well-formed
// header block (no line break smuggled into a header) whatever the file name or subject holds.
#include <cstdlib>

#include "export/email_sender.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wh::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = wh::fuzz::text_of(data, size);
    const QString name = text.section(QLatin1Char('\x01'), 0, 0);
    const QString subject = text.section(QLatin1Char('\x01'), 1);
    const QString disposition = wh::attachment_content_disposition(name);
    // A long name continues over folded lines (CRLF and a blank); any other line break would
    // end the header early.
    for (qsizetype i = 0; i < disposition.size(); ++i) {
        const QChar c = disposition[i];
        if (c == QLatin1Char('\n')) std::abort();
        if (c == QLatin1Char('\r')) {
            if (i + 2 >= disposition.size() || disposition[i + 1] != QLatin1Char('\n') ||
                (disposition[i + 2] != QLatin1Char(' ') && disposition[i + 2] != QLatin1Char('\t')))
                std::abort();
            i += 1;
        }
    }
    const QByteArray message = wh::build_email_message(
        QStringLiteral("teacher@example.com"), QStringLiteral("family@example.com"), subject,
        QStringLiteral("body"), name, QByteArray("attachment"));
    // Headers end at the first empty line; none of them may be broken by the inputs.
    const qsizetype end = message.indexOf("\r\n\r\n");
    if (end < 0) std::abort();
    QList<QByteArray> lines = message.left(end + 2).split('\n');
    lines.removeLast();  // after the last CRLF
    for (const QByteArray& line : lines) {
        if (!line.endsWith('\r')) std::abort();  // a bare LF inside the header block
        if (line.size() > 1 && (line[0] == ' ' || line[0] == '\t')) continue;  // folded
        if (line.size() > 1 && !line.contains(':')) std::abort();
    }
    return 0;
}
