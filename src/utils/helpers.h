#pragma once
// Small start-up helpers shared by the entry and its tests.
#include <QCoreApplication>
#include <QString>

namespace wh {

// Processes pending Qt events `times` times (negative counts as 0), sleeping `delay_seconds`
// after each pass when above 0.
void drain_events(QCoreApplication* app, int times = 3, double delay_seconds = 0.0);

// Flushes standard output when the process has one, ignoring failures.
void safe_flush_stdout();

// Prints a short progress line on standard output (when there is one) and flushes.
void print_progress(const QString& line);

}  // namespace wh
