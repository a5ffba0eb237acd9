// Managed Tesseract data and packages: the downloadable model list, downloading a model, and the
// packaged engine's version check, download and removal. On Linux the engine is Debian's own and
// its download is never offered; models may be added beside the package-provided ones.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/ocr_engines/download_progress.h"

namespace lexivore::ocr_engines {

// The codes of resources/Tesseract.languages.txt in file order; read once per process.
const std::vector<std::string>& get_downloadable_languages();

// The address of a model in its "best" or "fast" variant (anything but "best" is "fast").
std::string language_model_url(std::string_view lang_code, std::string_view variant);

// Downloads the model into a staging folder, has Tesseract load it there, then renames it onto
// `target` (replacing a model already there only now). True when done, false when aborted.
// ValueError for a code that is no Tesseract code, ConnectionError for the transfer,
// OcrProcessingError when Tesseract cannot read the model, OSError for the file system.
bool download_language(std::string_view lang_code, std::string_view variant,
                       const std::filesystem::path& target, DownloadProgress& progress);

// Whether the model in the managed folder is a link to one of Debian's packages.
bool is_package_provided(std::string_view lang_code);
// The Debian package of a language's model: "tesseract-ocr-chi-sim" for "chi_sim".
std::string language_package_name(std::string_view lang_code);

std::string tesseract_version_url();
std::string tesseract_package_url();
// Whether the published version is newer than the installed one (release ordering).
bool is_new_tesseract_version_available();
// Installs the packaged engine into get_tesseract_path() once downloaded and verified; tells the
// user how it went. True on success.
bool download_tesseract_engine(DownloadProgress& progress);
// Deletes the Tesseract folder; failures pass to the caller.
void remove_tesseract();

}  // namespace lexivore::ocr_engines
