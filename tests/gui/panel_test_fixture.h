#pragma once
// The fixture every panel test starts from: a private data folder, message boxes answered in
// test mode, the report, its steps and the child on screen. The panel, declared by the test
// after these, goes first at the end.
#include <gtest/gtest.h>

#include <memory>

#include "models/report_model.h"
#include "models/step_model.h"
#include "panel_test_support.h"

namespace wh::test {

class PanelTest : public ::testing::Test {
  protected:
    // Seeds `content` (null: the built-in configuration) and loads its steps.
    void load_steps(const Json& content = Json()) {
        steps = std::make_unique<StepManager>(
            load_steps_from_json(seed_content_config(data, content)).steps);
    }

    TempDataDir data;
    MessageBoxTestMode boxes;
    ReportModel model;
    std::unique_ptr<StepManager> steps;
    int current = -1;
};

}  // namespace wh::test
