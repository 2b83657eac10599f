// The log view's line store: every line reads back byte for byte, wherever the blocks put it, and a stored
// line stays where it is until clear().
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "app/LogLines.h"

namespace kelthar {
namespace {

constexpr std::size_t kBlock = LogLines::kBlockBytes;

void appendAll(LogLines& store, const std::vector<std::string>& lines) {
    for (const auto& text : lines) store.append(text);
}

// The store holds these lines and no others; names the first that differs.
::testing::AssertionResult holdsExactly(const LogLines& store, const std::vector<std::string>& lines) {
    if (store.count() != lines.size())
        return ::testing::AssertionFailure() << store.count() << " lines, expected " << lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (store.line(i) != lines[i])
            return ::testing::AssertionFailure() << "line " << i << " has " << store.line(i).size()
                                                 << " bytes, expected " << lines[i].size();
    }
    return ::testing::AssertionSuccess();
}

// Lines of varied length, each telling its number, with a line longer than a block and an empty line after
// it somewhere in the middle: about `bytes` bytes in all, over several blocks and index pages.
std::vector<std::string> mixedLines(std::size_t bytes) {
    std::vector<std::string> lines;
    std::size_t total = 0;
    for (int i = 0; total < bytes; ++i) {
        std::string text =
            std::to_string(i) + ':' + std::string(static_cast<std::size_t>(i % 211), 'a' + i % 26);
        if (i == 7000) text = std::string(kBlock + 10, 'G');
        if (i == 7001) text.clear();
        total += text.size();
        lines.push_back(std::move(text));
    }
    return lines;
}

TEST(LogLines, PlacesEachLineWholeInOneBlock) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::size_t blocks;
    } cases[] = {
        {"short lines share a block", {"a", "bc", "", "def"}, 1},
        {"an empty line first", {"", "a"}, 1},
        {"a line that fills the rest of its block stays in it", {std::string(kBlock - 3, 'a'), "bcd"}, 1},
        {"a line one byte too long for the rest starts a block", {std::string(kBlock - 3, 'a'), "bcde"}, 2},
        {"UTF-8 text moves whole to the next block", {std::string(kBlock - 1, 'a'), "ação"}, 2},
        {"a line of exactly a block", {"x", std::string(kBlock, 'b'), "y"}, 3},
        {"a longer line gets a block of its own", {"x", std::string(kBlock + 10, 'G'), "y"}, 3},
        {"a longer line first", {std::string(kBlock + 10, 'G'), "y"}, 2},
        {"empty lines at the end of a full block", {std::string(kBlock, 'a'), "", "", "b"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines store;
        appendAll(store, c.lines);
        EXPECT_TRUE(holdsExactly(store, c.lines));
        EXPECT_EQ(store.blockCount(), c.blocks);
    }
}

TEST(LogLines, KeepsBytesAsGiven) {
    const std::vector<std::string> lines = {
        "<12:00:01> - (Porta 5) - OnCalling 3º toque(s)",
        "Versão ação número – € \xF0\x9F\x93\x9E",
        "",
        std::string("nul\0no meio", 11),
        "\xFF\xFE bytes que não são UTF-8 \x80",
        "retorno\r",
    };
    LogLines store;
    appendAll(store, lines);
    EXPECT_TRUE(holdsExactly(store, lines));
}

TEST(LogLines, LinesCrossingBlocksAndIndexPagesReadBack) {
    const std::vector<std::string> lines = mixedLines(3 * kBlock);
    ASSERT_GT(lines.size(), 3 * 4096u);  // several index pages
    LogLines store;
    appendAll(store, lines);
    EXPECT_TRUE(holdsExactly(store, lines));
    // Blocks are filled before the next starts: at most a line's worth is left over at the end of each,
    // beside the longer line's own block and the one it cut short.
    std::size_t shortBytes = 0;
    for (const auto& text : lines) shortBytes += text.size() <= kBlock ? text.size() : 0;
    EXPECT_LE(store.blockCount(), shortBytes / (kBlock - 220) + 3);
}

TEST(LogLines, StoredLinesNeverMove) {
    LogLines store;
    store.append("primeira");
    store.append("segunda");
    const std::string_view first = store.line(0);
    const std::string_view second = store.line(1);
    appendAll(store, mixedLines(3 * kBlock));
    EXPECT_EQ(store.line(0).data(), first.data());
    EXPECT_EQ(store.line(1).data(), second.data());
    EXPECT_EQ(first, "primeira");
    EXPECT_EQ(second, "segunda");
}

TEST(LogLines, ClearForgetsEveryLineAndStartsAgain) {
    LogLines store;
    store.clear();  // nothing to forget
    EXPECT_EQ(store.count(), 0u);

    appendAll(store, mixedLines(2 * kBlock));
    store.clear();
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(store.blockCount(), 0u);  // the memory is given back, not kept for later

    store.append("depois");
    EXPECT_TRUE(holdsExactly(store, {"depois"}));
    EXPECT_EQ(store.blockCount(), 1u);
    store.clear();
    const std::vector<std::string> again = mixedLines(2 * kBlock);
    appendAll(store, again);
    EXPECT_TRUE(holdsExactly(store, again));
}

// Freeing a block at a time from the end forgets exactly the lines stored in it; the ones before still read
// back, and the store takes new lines after each step.
TEST(LogLines, ReleasingTheTailABlockAtATimeKeepsTheLinesBefore) {
    const std::vector<std::string> lines = mixedLines(4 * kBlock);
    LogLines store;
    appendAll(store, lines);
    std::size_t blocks = store.blockCount();
    ASSERT_GT(blocks, 4u);
    while (store.count() > 0) {
        const std::size_t left = store.releaseTail(1);
        ASSERT_EQ(store.blockCount(), --blocks);
        ASSERT_EQ(left, store.count());
        // The last line left ends where it did, not where the freed block's lines ended.
        ASSERT_TRUE(holdsExactly(store, {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(left)}));
    }
    EXPECT_EQ(blocks, 0u);

    store.append("depois");
    EXPECT_TRUE(holdsExactly(store, {"depois"}));
    EXPECT_EQ(store.releaseTail(5), 0u);  // more blocks than there are
    EXPECT_EQ(store.blockCount(), 0u);
    EXPECT_EQ(store.releaseTail(1), 0u);  // an empty store
}

TEST(LogLines, ReleasingThenAppendingContinuesAfterTheLinesLeft) {
    std::vector<std::string> lines = mixedLines(3 * kBlock);
    LogLines store;
    appendAll(store, lines);
    const std::size_t left = store.releaseTail(1);
    lines.resize(left);
    for (const std::string text : {"nova", "", "outra"}) {
        store.append(text);
        lines.push_back(text);
    }
    EXPECT_TRUE(holdsExactly(store, lines));
}

TEST(LogLines, ByteCountIsTheSumOfTheLinesBetween) {
    const std::vector<std::string> lines = mixedLines(3 * kBlock);
    LogLines store;
    appendAll(store, lines);
    const auto sum = [&](std::size_t first, std::size_t end) {
        std::size_t bytes = 0;
        for (std::size_t i = first; i < end; ++i) bytes += lines[i].size();
        return bytes;
    };
    // The first line of each block after the first: a range ending or starting there crosses a boundary.
    std::vector<std::size_t> blockStarts;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (store.line(i).data() != store.line(i - 1).data() + store.line(i - 1).size())
            blockStarts.push_back(i);
    ASSERT_GE(blockStarts.size(), 3u);
    const std::size_t n = lines.size();
    const std::size_t b = blockStarts[1];
    const struct {
        const char* name;
        std::size_t first;
        std::size_t end;
    } cases[] = {
        {"nothing", 5, 5},
        {"everything", 0, n},
        {"one line", 3, 4},
        {"within a block", 10, 200},
        {"up to a block's first line", 0, b},
        {"from a block's first line", b, n},
        {"across a block boundary", b - 3, b + 3},
        {"the longer line alone", 7000, 7001},
        {"around the longer line", 6990, 7010},
        {"the last line", n - 1, n},
    };
    for (const auto& c : cases) EXPECT_EQ(store.byteCount(c.first, c.end), sum(c.first, c.end)) << c.name;
}

// A bounded store: past the bound the oldest blocks go, never the last, the lines left read back as they
// were, the first line counts every line that went, and the lines held never exceed the bound by more than
// a block's worth.
TEST(LogLines, PastTheBoundTheOldestBlocksGoAndTheFirstLineCountsThem) {
    constexpr std::size_t kSmallBlock = 64;  // 8 lines of 8 bytes
    const struct {
        const char* name;
        std::size_t bound;
        std::size_t lines;
        std::uint64_t removed;  // lines gone at the end
    } cases[] = {
        {"within the bound nothing goes", 100, 100, 0},
        {"one line past it takes the first block", 100, 101, 8},
        {"long past it, block after block", 100, 1000, 904},
        {"a bound below a block keeps the last block", 3, 20, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines store(kSmallBlock, c.bound);
        std::vector<std::string> all;
        for (std::size_t i = 0; i < c.lines; ++i) {
            char text[21];  // room for any size_t, though the cases stay below eight digits
            std::snprintf(text, sizeof text, "%08zu", i);
            all.emplace_back(text);
            store.append(all.back());
            store.trim();
        }
        EXPECT_EQ(store.removed(), c.removed);
        std::vector<std::string> expected;
        if (c.removed > 0) expected.push_back(removedLinesNotice(c.removed));
        expected.insert(expected.end(), all.begin() + static_cast<std::ptrdiff_t>(c.removed), all.end());
        EXPECT_TRUE(holdsExactly(store, expected));
        EXPECT_LE(store.count(), std::max<std::size_t>(c.bound, 8) + 8);
        EXPECT_EQ(store.byteCount(0, store.count()),
                  std::accumulate(expected.begin(), expected.end(), std::size_t{0},
                                  [](std::size_t n, const std::string& line) { return n + line.size(); }));
    }
    EXPECT_EQ(removedLinesNotice(1), "(1 linha mais antiga retirada da janela)");
    EXPECT_EQ(removedLinesNotice(904), "(904 linhas mais antigas retiradas da janela)");
}

// trim() says how far the lines held moved, so that a view can keep its selection on the same text; a line
// from the middle of a store reads the same before and after, at its new place.
TEST(LogLines, TrimmingSaysHowFarTheLinesLeftMoved) {
    const auto text = [](int i) {
        char line[9];
        std::snprintf(line, sizeof line, "linha %02d", i);  // 8 bytes: 8 lines a block
        return std::string(line);
    };
    LogLines store(64, 20);
    for (int i = 0; i < 24; ++i) store.append(text(i));
    const std::string before(store.line(12));
    const LogLines::Trimmed first = store.trim();
    EXPECT_EQ(first.dropped, 8u);
    EXPECT_EQ(first.shift, 7u);  // eight went, the line saying so came first
    EXPECT_EQ(store.line(12 - first.shift), before);
    for (int i = 24; i < 30; ++i) store.append(text(i));
    const LogLines::Trimmed second = store.trim();
    EXPECT_EQ(second.dropped, 8u);
    EXPECT_EQ(second.shift, 8u);
    EXPECT_EQ(store.line(0), removedLinesNotice(16));
    EXPECT_EQ(store.line(1), "linha 16");
    EXPECT_EQ(store.trim().dropped, 0u);  // within the bound again

    // Lines that never reached the store are counted by the same line; a cleared store starts afresh.
    EXPECT_FALSE(store.countRemoved(3));
    EXPECT_EQ(store.line(0), removedLinesNotice(19));
    store.clear();
    EXPECT_EQ(store.removed(), 0u);
    store.append("depois");
    EXPECT_TRUE(holdsExactly(store, {"depois"}));
    EXPECT_TRUE(store.countRemoved(2));
    EXPECT_TRUE(holdsExactly(store, {removedLinesNotice(2), "depois"}));
}

}  // namespace
}  // namespace kelthar
