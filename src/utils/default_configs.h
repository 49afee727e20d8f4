#pragma once
// Built-in defaults of the configuration files, kept in one place. Each seeds the file of the
// same name under configs/ when it is missing:
//   DEFAULT_CONFIG_CONTENT  -> configs/config_content.json   (content steps and writing style)
//   DEFAULT_CONFIG_WORD     -> configs/config_word.json      (Word export layout)
//   DEFAULT_CONFIG_SENDER   -> configs/config_sender.json    (SMTP sender and recipients)
//   DEFAULT_CONFIG_SETTINGS -> configs/config_settings.json  (created on first use only)
// Each accessor gives a read-only value built once; copy it (Json copy = DEFAULT_...();)
// before changing anything. Keys stand in the order the files are written in.
#include "utils/json_util.h"

namespace wh {

const Json& DEFAULT_CONFIG_CONTENT();
const Json& DEFAULT_CONFIG_WORD();
// The SMTP host is a deployment setting and has no built-in value (empty text); the
// mailbox and its password stay empty until the school fills them in.
const Json& DEFAULT_CONFIG_SENDER();
const Json& DEFAULT_CONFIG_SETTINGS();

}  // namespace wh
