// The message-box facade as the teacher sees its boxes: text from outside (a service's error, a
// release note, a file name) appears as those characters in every kind of box, never rendered
// as markup, and the test-mode record says how the built box renders its texts.
#include "gui/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <functional>

namespace mb = wh::message_box;

namespace {

const QString MARKUP = QStringLiteral(
    "Service <b>down</b><img src=\"file:///etc/hostname\"> <a "
    "href=\"https://x.example\">retry</a>");

struct BoxCase {
    const char* what;
    std::function<void()> open;
};

std::vector<BoxCase> every_kind_of_box() {
    return {
        {"standard buttons", [] { mb::warning(nullptr, QStringLiteral("Warning"), MARKUP); }},
        {"question",
         [] { mb::question(nullptr, QStringLiteral("A newer report is published"), MARKUP); }},
        {"custom buttons with informative text",
         [] {
             mb::choose(nullptr, mb::Icon::Information, QStringLiteral("Update"), MARKUP,
                        {QStringLiteral("Later"), QStringLiteral("Update now")}, 0, 0, MARKUP);
         }},
        {"text input", [] { mb::get_text(nullptr, QStringLiteral("Add"), MARKUP); }},
    };
}

}  // namespace

TEST(MessageBoxTest, OutsideTextIsShownLiterallyInEveryBox) {
    mb::set_test_mode(false);
    for (const BoxCase& c : every_kind_of_box()) {
        SCOPED_TRACE(c.what);
        QStringList texts;
        QList<Qt::TextFormat> formats;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box) return;
            seen = true;
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                if (label->text().isEmpty()) continue;
                texts << label->text();
                formats << label->textFormat();
            }
            box->reject();
        });
        c.open();
        ASSERT_TRUE(seen) << "no box was shown";
        EXPECT_TRUE(texts.contains(MARKUP)) << texts.join(" | ").toStdString();
        for (const Qt::TextFormat format : formats) EXPECT_EQ(format, Qt::PlainText);
    }

    // The record of test mode tells how the built box renders.
    mb::set_test_mode(true);
    mb::reset();
    for (const BoxCase& c : every_kind_of_box()) c.open();
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 4u);
    for (const auto& box : shown) {
        EXPECT_EQ(box.text, MARKUP);
        EXPECT_EQ(box.text_format, Qt::PlainText) << box.kind.toStdString();
    }
    mb::set_test_mode(false);
}
