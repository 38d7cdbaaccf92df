// Test helpers: take a PNG apart chunk by chunk and decode its pixels, independently
// of the writer under test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "screen/picture.h"

namespace ss4::test {

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
    bool crcOk = false;
};

struct PngFile {
    bool signatureOk = false;
    std::vector<Chunk> chunks;
    std::vector<std::uint8_t> inflated;  // the IDAT stream, decompressed
    bool inflateOk = false;
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
};

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// size bytes that look like noise, the same for the same seed: files told apart by content.
std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint8_t seed);

PngFile ParsePng(const std::vector<std::uint8_t>& bytes);

// Decodes with libpng's reader; an empty picture when libpng refuses the file.
Picture DecodePng(const std::vector<std::uint8_t>& bytes);

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::filesystem::path path_;
};

}  // namespace ss4::test
