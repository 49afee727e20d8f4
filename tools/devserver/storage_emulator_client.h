#pragma once
// The report service's side of the Cloud Storage emulator named by
// FIREBASE_STORAGE_EMULATOR_HOST: it opens resumable upload sessions there, checks that an
// uploaded object exists, and writes the download address in the form the families' apps use.
// Every call to the emulator is an admin call ("Authorization: Bearer owner").
#include <optional>
#include <string>

#include "utils/json_util.h"

namespace wh::devserver {

// "host:port" of the Storage emulator, or empty when the devserver keeps media itself.
std::string storage_emulator_host();

struct UploadSession {
    std::string url;    // the session address the client PUTs the whole file to
    std::string error;  // why no session was opened (url is then empty)
};

// Opens a resumable upload of `object` in `bucket`, with the content type and the download
// token set in the object's metadata (firebaseStorageDownloadTokens).
UploadSession open_upload_session(const std::string& host, const std::string& bucket,
                                  const std::string& object, const std::string& content_type,
                                  const std::string& download_token);

// The object's metadata (Cloud Storage JSON form), or absent when it does not exist or the
// emulator cannot be reached.
std::optional<Json> stored_object(const std::string& host, const std::string& bucket,
                                  const std::string& object);

// http://HOST/v0/b/BUCKET/o/ENCODED_OBJECT?alt=media&token=TOKEN ("/" in the object encoded).
std::string download_url(const std::string& origin, const std::string& bucket,
                         const std::string& object, const std::string& token);

}  // namespace wh::devserver
