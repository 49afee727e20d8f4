#pragma once
// The user data folder holds children's names, reports and voices: on Linux and macOS every
// folder the program creates there is readable, writable and searchable by its owner only
// (0700), set explicitly whatever the process umask is. Windows keeps its per-user profile
// folders as they are.
#include <QString>

namespace wh {

// Creates `path` and its missing parents like QDir::mkpath, each created folder owner-only.
// Folders that exist already keep their modes. True when `path` is a folder afterwards.
bool make_private_folder(const QString& path);

}  // namespace wh
