#pragma once
// The log view's lines: UTF-8 text kept in large blocks with a small index, so that a line costs little more
// than its own bytes and a stored line never moves. Growing never copies what is there: a full block stays
// as it is and a new one follows, and the index grows by fixed pages.
//
// A store may be given a bound: trim() then lets the oldest lines go a block at a time once more lines than
// that are held, and the first line says how many went, so that months of running hold the memory of the
// bound and no more.
//
// Owns the blocks and the index. User-interface thread only (the log view's); not locked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelthar {

// Lines the window holds at most, by default: some 80 MB of a busy relay's lines, weeks of them.
inline constexpr std::size_t kDefaultLogBound = 1'000'000;

class LogLines {
public:
    // Lines are stored in blocks of this size; a longer line gets a block of its own.
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

    explicit LogLines(std::size_t blockBytes = kBlockBytes, std::size_t bound = kUnbounded)
        : blockBytes_(blockBytes), bound_(bound) {}

    // One line without its line break; its bytes are kept as given, UTF-8 or not.
    void append(std::string_view utf8);
    // Forgets every line and gives the memory back.
    void clear();

    // What trim() did: lines that went, and how many places the lines still held moved up (one less than the
    // lines that went when the line saying so is new).
    struct Trimmed {
        std::size_t dropped = 0;
        std::size_t shift = 0;
    };
    // With more lines than the bound, the oldest blocks go (never the last one) and the first line says how
    // many lines went since the store was last emptied.
    Trimmed trim();
    // Lines that went from the front since the store was last emptied.
    std::uint64_t removed() const { return removed_; }
    // `lines` older lines went before they reached the store: the first line counts them too. True when that
    // line is new (every line moved down one place).
    bool countRemoved(std::uint64_t lines);
    void setBound(std::size_t bound) { bound_ = bound; }
    // Forgets the lines of the last `blocks` blocks and gives their memory back, so that a large store can be
    // freed a little at a time; the lines before them stay as they were. Returns the lines left.
    std::size_t releaseTail(std::size_t blocks);
    std::size_t count() const { return count_ - first_ + (notice_.empty() ? 0 : 1); }
    // Line i < count(), as it was appended, or the line saying how many went; valid until clear() or trim().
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

    // Lines are numbered from the first ever appended (until clear()); blocks too. `a` is such a number.
    const LineRef& ref(std::size_t a) const {
        return index_[(a >> kIndexPageBits) - firstPage_][a & (kIndexPageSize - 1)];
    }
    const Block& block(std::uint32_t b) const { return blocks_[b - firstBlock_]; }
    // Where line a starts; for a == count_, where the next line would.
    LineRef start(std::size_t a) const;
    // The first line a >= first_ stored in block b or later.
    std::size_t firstLineFrom(std::size_t b) const;
    // Line i as counted from outside, with the line about the lines that went first.
    std::size_t stored(std::size_t i) const { return first_ + i - (notice_.empty() ? 0 : 1); }

    std::size_t blockBytes_;
    std::size_t bound_;
    std::vector<Block> blocks_;
    std::vector<std::unique_ptr<LineRef[]>> index_;
    std::size_t count_ = 0;       // lines ever appended
    std::size_t first_ = 0;       // the oldest line still held
    std::size_t firstBlock_ = 0;  // the number of blocks_[0]
    std::size_t firstPage_ = 0;   // the number of index_[0]
    std::uint64_t removed_ = 0;
    std::string notice_;  // the first line once lines went
};

// The line that stands first in a store whose oldest lines went.
std::string removedLinesNotice(std::uint64_t removed);

// The script's `dump`: every line whole as `view LINE`, then `view end`, flushed. The window and the headless
// program both write it with this, so that a dump reads the same in either.
void dumpLines(const LogLines& lines, std::FILE* out);

}  // namespace kelthar
