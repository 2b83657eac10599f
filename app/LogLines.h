#pragma once
// The log view's lines: UTF-8 text kept in large blocks with a small index, so that a line costs little more
// than its own bytes and a stored line never moves. Growing never copies what is there: a full block stays
// as it is and a new one follows, and the index grows by fixed pages.
//
// Owns the blocks and the index. User-interface thread only (the log view's); not locked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace kelthar {

class LogLines {
public:
    // Lines are stored in blocks of this size; a longer line gets a block of its own.
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    // One line without its line break; its bytes are kept as given, UTF-8 or not.
    void append(std::string_view utf8);
    // Forgets every line and gives the memory back.
    void clear();
    // Forgets the lines of the last `blocks` blocks and gives their memory back, so that a large store can be
    // freed a little at a time; the lines before them stay as they were. Returns the lines left.
    std::size_t releaseTail(std::size_t blocks);
    std::size_t count() const { return count_; }
    // Line i < count(), as it was appended; valid until clear().
    std::string_view line(std::size_t i) const;
    // Bytes of lines first to end - 1 together, found from the blocks rather than line by line.
    std::size_t byteCount(std::size_t first, std::size_t end) const;
    // Blocks held: what the lines cost, in kBlockBytes or one longer line each.
    std::size_t blockCount() const { return blocks_.size(); }

private:
    // Where line i starts: a block and an offset into it; it ends where the next line of the block starts,
    // or at the block's fill.
    struct LineRef {
        std::uint32_t block;
        std::uint32_t offset;
    };
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    // The index lives in fixed pages too, so that growing it never moves or doubles what is there.
    static constexpr std::size_t kIndexPageBits = 12;
    static constexpr std::size_t kIndexPageSize = std::size_t{1} << kIndexPageBits;

    const LineRef& ref(std::size_t i) const { return index_[i >> kIndexPageBits][i & (kIndexPageSize - 1)]; }
    // Where line i starts; for i == count(), where the next line would.
    LineRef start(std::size_t i) const;

    std::vector<Block> blocks_;
    std::vector<std::unique_ptr<LineRef[]>> index_;
    std::size_t count_ = 0;
};

// The script's `dump`: every line whole as `view LINE`, then `view end`, flushed. The window and the headless
// program both write it with this, so that a dump reads the same in either.
void dumpLines(const LogLines& lines, std::FILE* out);

}  // namespace kelthar
