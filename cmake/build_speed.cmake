# Build time: the linker, the debug information of the test programs and the precompiled
# headers. None of it changes what a program does; each can be switched off to compare.

# lld links the seventy-odd test programs (each with the static libraries' debug information)
# several times faster than GNU ld.
option(WRENHOLLOW_LLD "Link with lld when the compiler can use it" ON)
if(WRENHOLLOW_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld WH_LINKER_LLD)
  if(WH_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Test programs and benchmarks keep line tables and function names (backtraces, sanitizer
# reports, profilers) but no variable or type information: that is most of their compile and
# link time. The application and its libraries keep full debug information.
set(WH_LIGHT_DEBUG_INFO $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)

# Precompiled headers: the standard library, Qt and nlohmann::json parts nearly every file
# includes, once per group of targets that compile with the same definitions. A target reuses
# its group's header (REUSE_FROM) instead of compiling its own, so the test programs share one.
# The header is only an aid: GCC falls back to the real headers (-Winvalid-pch warns) when a
# target's definitions do not match it.
option(WRENHOLLOW_PCH "Precompile the common headers" ON)
if(WRENHOLLOW_FUZZ)
  set(WRENHOLLOW_PCH OFF)  # clang and the fuzzer instrumentation; the fuzz build is small
endif()

set(WH_PCH_CORE
  <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <stdexcept> <string>
  <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QLoggingCategory> <QObject> <QRegularExpression> <QString> <QStringList>
  <QTimer>
  <nlohmann/json.hpp>)
set(WH_PCH_WIDGETS ${WH_PCH_CORE}
  <QApplication> <QComboBox> <QDialog> <QHBoxLayout> <QKeyEvent> <QLabel> <QLineEdit>
  <QListWidget> <QPlainTextEdit> <QPushButton> <QVBoxLayout> <QWidget>)
set(WH_PCH_TESTS ${WH_PCH_WIDGETS}
  <gtest/gtest.h> <QElapsedTimer> <QProcess> <QSignalSpy> <QTemporaryDir> <QTest> <QThread>)

# wh_precompile(<target> CORE|WIDGETS|TESTS): <target> uses its group's precompiled header; the
# first target of a group compiles it.
function(wh_precompile target group)
  if(NOT WRENHOLLOW_PCH)
    return()
  endif()
  get_property(_owner GLOBAL PROPERTY WH_PCH_OWNER_${group})
  if(_owner AND TARGET ${_owner})
    target_precompile_headers(${target} REUSE_FROM ${_owner})
  else()
    target_precompile_headers(${target} PRIVATE ${WH_PCH_${group}})
    set_property(GLOBAL PROPERTY WH_PCH_OWNER_${group} ${target})
  endif()
endfunction()
