// The texts of transfer rows: sizes, kinds and jobs.

#include "app/core/transfers/transfers.h"

#include <gtest/gtest.h>

namespace quillomare::testing::transfer_texts_test {
namespace {

namespace transfers = app::core::transfers;
namespace send = app::transfer::send;
namespace tk = quillomare::core::transfer_kind;

// Sizes use units of 1024. Kilobytes are cut down to a whole number, so 1'048'575, one byte short
// of the next unit, still reads "1023 KB". Megabytes keep one decimal: 1'572'864 / 1'048'576 gives
// "1.5 MB".
TEST(TransferTexts, SizesKindsAndJobs) {
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1 KB"}, {1'048'575, "1023 KB"}, {1'048'576, "1.0 MB"},
        {1'572'864, "1.5 MB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(transfers::format_size(bytes), text) << bytes;

    EXPECT_EQ(transfers::kind_label(tk::Text{}), "text");
    EXPECT_EQ(transfers::kind_label(tk::ImagePng{2, 3}), "an image");
    EXPECT_EQ(transfers::kind_label(tk::PulledFiles{1, {"a", "b"}, {1, 2}, {}}), "2 pasted file(s)");
    // Folders do not count towards the number: one file and the folder "d" still make "1 dragged
    // file(s)".
    EXPECT_EQ(transfers::kind_label(tk::DragFiles{{"a"}, {1}, {"d"}}), "1 dragged file(s)");

    // An incoming row names its one file, or counts several with their total size.
    const std::pair<quillomare::core::TransferKind, const char*> incoming[] = {
        {tk::DragFiles{{"holiday.mov"}, {64ull << 20}, {}}, "\"holiday.mov\" (64.0 MB)"},
        {tk::PulledFiles{1, {"notes.txt"}, {2048}, {}}, "\"notes.txt\" (2 KB)"},
        {tk::PulledFiles{1, {"a", "b"}, {1024, 1024}, {}}, "2 pasted file(s) (2 KB)"},
        {tk::DragFiles{{"a", "b", "c"}, {1, 2, 3}, {"d"}}, "3 dragged file(s) (6 bytes)"},
        {tk::DragFiles{{}, {}, {"only a folder"}}, "0 dragged file(s)"},
        {tk::DragFiles{{"bad\nname"}, {1}, {}}, "\"bad name\" (1 bytes)"},
        {tk::Text{}, "text"},
        {tk::ImagePng{2, 3}, "an image"},
    };
    // A line break in a file name must come out as a space, or the row would break in two. A drag
    // of folders alone has no sizes to add, so its label ends after the count.
    for (const auto& [kind, want] : incoming) EXPECT_EQ(transfers::incoming_label(kind), want);

    auto text = std::make_shared<std::vector<std::uint8_t>>(1'048'576);
    EXPECT_EQ(transfers::job_label(send::BytesJob{std::nullopt, text, tk::Text{}, 0}), "text (1.0 MB)");
    // The third argument is the total the label shows: 1 + 2 + 12'285 = 12'288 bytes, exactly 12
    // KB.
    EXPECT_EQ(transfers::job_label(send::FilesJob{{{"/a", 1}, {"/b", 2}, {"/c", 12'285}}, 4, 12'288}),
              "3 file(s) (12 KB)");
    // A job that holds bare paths knows no sizes yet, so the label stops at the count.
    EXPECT_EQ(transfers::job_label(send::PathsJob{{"/x", "/y"}}), "2 file(s)");
}

}  // namespace
}  // namespace quillomare::testing::transfer_texts_test
