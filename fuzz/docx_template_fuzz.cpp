// The Word template reader on arbitrary bytes: a broken template is refused with DocxError,
// never a crash, and an accepted one takes a paragraph and is written and read again.
#include "export/docx_document.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wh::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        wh::docx::DocxDocument document = wh::docx::DocxDocument::from_bytes(bytes);
        document.remove_leading_blank_paragraphs();
        document.add_paragraph(QStringLiteral("Fuzz"));
        (void)document.paragraphs();
        const QByteArray written = document.to_bytes();
        (void)wh::docx::DocxDocument::from_bytes(written);
    } catch (const wh::docx::DocxError&) {
    }
    return 0;
}
