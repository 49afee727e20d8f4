// The Word export's benchmark peer (bench/export_docx_python.py) writes the same document as
// export_report_to_word for the benchmark's class: both files read back by python-docx give the
// same paragraphs, texts, paragraph formatting, runs and run formatting, styles and sections.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "export/docx_reader.h"
#include "export/word_export.h"
#include "sample_report.h"  // bench/support
#include "support/temp_data_dir.h"
#include "utils/json_util.h"

namespace {

const QString kBenchDir = QStringLiteral(WRENHOLLOW_SOURCE_DIR "/bench");

TEST(WordExportPeerTest, PeerWritesTheSameDocument) {
    wh::test::TempDataDir data;
    wh::reset_word_config_cache_for_tests();
    wh::ReportModel model;
    const QString error =
        wh::bench::fill_sample_report(model, kBenchDir + "/export_sample_report.json");
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const wh::StepManager steps;
    const auto ours = wh::export_report_to_word(model, std::nullopt, &steps, true);
    ASSERT_TRUE(ours.success) << ours.message.toStdString();

    QTemporaryDir out;
    const QString peer_path = out.filePath("peer.docx");
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {kBenchDir + "/export_docx_python.py", "--write", peer_path});
    ASSERT_TRUE(peer.waitForFinished(60000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();

    const auto mine = wh::test::read_docx_with_python(*ours.file_path);
    const auto theirs = wh::test::read_docx_with_python(peer_path);
    ASSERT_TRUE(mine.contains("paragraphs") && theirs.contains("paragraphs"));

    // Not an empty match: the common page and 30 child pages, each child page after a break.
    const auto& paragraphs = mine["paragraphs"];
    EXPECT_EQ(paragraphs[1]["text"], "Daily Report (01/15/2025)");
    int breaks = 0;
    for (const auto& p : paragraphs) breaks += p["page_break"].get<bool>() ? 1 : 0;
    EXPECT_EQ(breaks, 30);

    ASSERT_EQ(paragraphs.size(), theirs["paragraphs"].size());
    for (size_t i = 0; i < paragraphs.size(); ++i) {
        EXPECT_EQ(paragraphs[i], theirs["paragraphs"][i])
            << "paragraph " << i << " (" << paragraphs[i]["text"] << ")";
    }
    for (const char* key : {"styles", "style_names", "tables", "sections", "footer_text"})
        EXPECT_EQ(mine[key], theirs[key]) << key;
}

}  // namespace
