// One screen file to one PNG: what every tool does per file.
#pragma once

#include <filesystem>
#include <string>

#include "export/png_writer.h"
#include "screen/screen_file.h"

namespace ss4 {

struct ConvertResult {
    LoadError loadError = LoadError::None;
    bool writeFailed = false;
    int systemError = 0;
    bool Ok() const { return loadError == LoadError::None && !writeFailed; }
};

// Reads only the bytes a picture needs, renders at zoom and writes output.
ConvertResult ConvertScreenFile(const std::filesystem::path& input, const std::filesystem::path& output,
                                int zoom, Overwrite overwrite = Overwrite::Replace);

// The user's text for a failure: the loader's words or "unable to write", with the
// system's reason in brackets where there is one.
std::string DescribeFailure(const ConvertResult& result);

}  // namespace ss4
