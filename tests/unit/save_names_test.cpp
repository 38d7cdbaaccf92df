#include <gtest/gtest.h>

#include "export/save_names.h"

namespace ss4 {
namespace {

TEST(SaveNames, ProposedNameDropsOnlyARealSs4Extension)
{
    const std::pair<const char*, const char*> table[] = {
        {"/pics/title.ss4", "/pics/title"},
        {"/pics/TITLE.SS4", "/pics/TITLE"},
        {"/pics/mixed.Ss4", "/pics/mixed"},
        {"title.ss4", "title"},
        {"/pics/boss4", "/pics/boss4"},         // no dot: not an extension
        {"/pics/title.bin", "/pics/title.bin"},
        {".ss4", ".ss4"},                        // a hidden file, not an empty name
        {"/pics/.ss4", "/pics/.ss4"},
        {"/pics.ss4/title", "/pics.ss4/title"},  // only the file's own name counts
        {"a.ss4.ss4", "a.ss4"},
        {"", ""},
    };
    for (const auto& [current, proposed] : table) EXPECT_EQ(ProposedSaveName(current), proposed) << current;
}

TEST(SaveNames, CompletedNameEndsInPng)
{
    const std::pair<const char*, const char*> table[] = {
        {"pic", "pic.png"},           {"pic.png", "pic.png"},
        {"pic.PNG", "pic.PNG"},       {"pic.Png", "pic.Png"},
        {"pic.jpg", "pic.jpg.png"},   {"mypng", "mypng.png"},
        {"/a.png/pic", "/a.png/pic.png"},
        {".png", ".png"},             {"/pics/.png", "/pics/.png"},  // hidden names, as chosen
        {".PNG", ".PNG"},             {"/pics/", "/pics/.png"},
    };
    for (const auto& [chosen, written] : table) EXPECT_EQ(CompletePngName(chosen), written) << chosen;
}

TEST(SaveNames, PngBesideTheScreen)
{
    EXPECT_EQ(PngNameFor("/pics/title.ss4"), "/pics/title.png");
    EXPECT_EQ(PngNameFor("/pics/title.SS4"), "/pics/title.png");
    EXPECT_EQ(PngNameFor("/pics/title.bin"), "/pics/title.bin.png");
    EXPECT_EQ(PngNameFor("-dash.ss4"), "-dash.png");
}

}  // namespace
}  // namespace ss4
