// The log view's line store. LogLines owns its blocks and index; one thread alone uses a store.
#include "app/LogLines.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kelthar {

std::string removedLinesNotice(std::uint64_t removed) {
    return removed == 1 ? "(1 linha mais antiga retirada da janela)"
                        : "(" + std::to_string(removed) + " linhas mais antigas retiradas da janela)";
}

void LogLines::append(std::string_view utf8) {
    const std::size_t length = utf8.size();
    // A line lies whole in one block, so a tail too small for it stays unused. An empty line fits
    // even a full block.
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < length) {
        // A new block rather than a bigger one: the lines already stored never move.
        Block block;
        block.size = std::max(blockBytes_, length);
        block.data = std::make_unique_for_overwrite<char[]>(block.size);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    const std::size_t page = (count_ >> kIndexPageBits) - firstPage_;
    if (page == index_.size()) index_.push_back(std::make_unique_for_overwrite<LineRef[]>(kIndexPageSize));
    index_[page][count_ & (kIndexPageSize - 1)] = {
        static_cast<std::uint32_t>(firstBlock_ + blocks_.size() - 1), static_cast<std::uint32_t>(block.used)};
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (length > 0) std::memcpy(block.data.get() + block.used, utf8.data(), length);
    block.used += length;
    ++count_;
}

void LogLines::clear() {
    // Give the memory back, not just the lines.
    std::vector<Block>().swap(blocks_);
    std::vector<std::unique_ptr<LineRef[]>>().swap(index_);
    count_ = first_ = firstBlock_ = firstPage_ = 0;
    removed_ = 0;
    std::string().swap(notice_);
}

std::size_t LogLines::firstLineFrom(std::size_t b) const {
    // Every block starts with a line of its own and lines are stored in order.
    std::size_t lo = first_;
    std::size_t hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ref(mid).block < b) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

LogLines::Trimmed LogLines::trim() {
    Trimmed trimmed;
    if (count_ - first_ <= bound_) return trimmed;
    const bool hadNotice = !notice_.empty();
    // Whole blocks go, so fewer lines than the bound can remain: with a bound of 10 and two blocks
    // of 6 lines, the first goes and 6 stay. The last block stays even if it alone exceeds the
    // bound.
    while (count_ - first_ > bound_ && blocks_.size() > 1) {
        const std::size_t next = firstLineFrom(firstBlock_ + 1);
        trimmed.dropped += next - first_;
        first_ = next;
        blocks_.erase(blocks_.begin());
        ++firstBlock_;
        // A page goes once all its lines have: at first_ 5000 page 0 goes, while page 1 stays with
        // 904 stale slots.
        const std::size_t pages = (first_ >> kIndexPageBits) - firstPage_;
        index_.erase(index_.begin(), index_.begin() + static_cast<std::ptrdiff_t>(pages));
        firstPage_ += pages;
    }
    if (trimmed.dropped == 0) return trimmed;
    removed_ += trimmed.dropped;
    notice_ = removedLinesNotice(removed_);
    // A new notice takes one place itself: when 6 lines go for the first time, the line at 6 moves
    // to 1, a shift of 5. The next 6 shift by 6.
    trimmed.shift = trimmed.dropped - (hadNotice ? 0 : 1);
    return trimmed;
}

bool LogLines::countRemoved(std::uint64_t lines) {
    if (lines == 0) return false;
    const bool fresh = notice_.empty();
    removed_ += lines;
    notice_ = removedLinesNotice(removed_);
    return fresh;
}

std::size_t LogLines::releaseTail(std::size_t blocks) {
    const std::size_t keep = blocks_.size() > blocks ? blocks_.size() - blocks : 0;
    // Must come before the erasures, as the search reads the index. When every block goes, this
    // gives first_.
    count_ = firstLineFrom(firstBlock_ + keep);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(keep), blocks_.end());
    // Rounded up so that a partly filled last page stays: count_ 5000 needs two pages, 4096 only
    // one.
    index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(
                                      ((count_ + kIndexPageSize - 1) >> kIndexPageBits) - firstPage_),
                 index_.end());
    // clear() drops the notice too, so an emptied store returns 0, not 1.
    if (count_ == first_) clear();
    return count();
}

LogLines::LineRef LogLines::start(std::size_t a) const {
    if (a < count_) return ref(a);
    if (blocks_.empty()) return {0, 0};
    return {static_cast<std::uint32_t>(firstBlock_ + blocks_.size() - 1),
            static_cast<std::uint32_t>(blocks_.back().used)};
}

std::size_t LogLines::byteCount(std::size_t first, std::size_t end) const {
    assert(first <= end && end <= count());
    if (first == end) return 0;
    std::size_t bytes = 0;
    // The notice lies in no block, so its bytes are added apart.
    if (!notice_.empty() && first == 0) {
        bytes = notice_.size();
        ++first;
        if (first == end) return bytes;
    }
    const LineRef from = start(stored(first));
    const LineRef to = start(stored(end));
    if (from.block == to.block) return bytes + to.offset - from.offset;
    // From offset 100 of a block filled to 1000, across one filled to 900, to offset 50 of the
    // next: 900 + 900 + 50 = 1850.
    bytes += block(from.block).used - from.offset;
    for (std::uint32_t b = from.block + 1; b < to.block; ++b) bytes += block(b).used;
    return bytes + to.offset;
}

std::string_view LogLines::line(std::size_t i) const {
    assert(i < count());
    if (!notice_.empty() && i == 0) return notice_;
    const std::size_t a = stored(i);
    const LineRef& start = ref(a);
    const Block& b = block(start.block);
    // The next line's offset marks the end only within the same block; the last line of a block
    // ends at its fill.
    const std::size_t end = a + 1 < count_ && ref(a + 1).block == start.block ? ref(a + 1).offset : b.used;
    return {b.data.get() + start.offset, end - start.offset};
}

void dumpLines(const LogLines& lines, std::FILE* out) {
    for (std::size_t i = 0; i < lines.count(); ++i) {
        const std::string_view line = lines.line(i);
        std::fputs("view ", out);
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
    }
    std::fputs("view end\n", out);
    std::fflush(out);
}

}  // namespace kelthar
