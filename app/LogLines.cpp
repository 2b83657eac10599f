// The log view's line store. LogLines owns its blocks and index; the user-interface thread alone uses it.
#include "app/LogLines.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kelthar {

void LogLines::append(std::string_view utf8) {
    const std::size_t length = utf8.size();
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < length) {
        // A new block rather than a bigger one: the lines already stored never move.
        Block block;
        block.size = std::max(kBlockBytes, length);
        block.data = std::make_unique_for_overwrite<char[]>(block.size);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    const std::size_t page = count_ >> kIndexPageBits;
    if (page == index_.size()) index_.push_back(std::make_unique_for_overwrite<LineRef[]>(kIndexPageSize));
    index_[page][count_ & (kIndexPageSize - 1)] = {static_cast<std::uint32_t>(blocks_.size() - 1),
                                                   static_cast<std::uint32_t>(block.used)};
    if (length > 0) std::memcpy(block.data.get() + block.used, utf8.data(), length);
    block.used += length;
    ++count_;
}

void LogLines::clear() {
    // Give the memory back, not just the lines.
    std::vector<Block>().swap(blocks_);
    std::vector<std::unique_ptr<LineRef[]>>().swap(index_);
    count_ = 0;
}

std::size_t LogLines::releaseTail(std::size_t blocks) {
    const std::size_t keep = blocks_.size() > blocks ? blocks_.size() - blocks : 0;
    // Every block starts with a line of its own and lines are stored in order, so the lines to forget are
    // those from the first one stored in block `keep`.
    std::size_t lo = 0;
    std::size_t hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ref(mid).block < keep) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    count_ = lo;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(keep), blocks_.end());
    index_.erase(
        index_.begin() + static_cast<std::ptrdiff_t>((count_ + kIndexPageSize - 1) >> kIndexPageBits),
        index_.end());
    if (count_ == 0) clear();
    return count_;
}

LogLines::LineRef LogLines::start(std::size_t i) const {
    if (i < count_) return ref(i);
    if (blocks_.empty()) return {0, 0};
    return {static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(blocks_.back().used)};
}

std::size_t LogLines::byteCount(std::size_t first, std::size_t end) const {
    assert(first <= end && end <= count_);
    if (first == end) return 0;
    const LineRef from = start(first);
    const LineRef to = start(end);
    if (from.block == to.block) return to.offset - from.offset;
    std::size_t bytes = blocks_[from.block].used - from.offset;
    for (std::size_t b = from.block + 1; b < to.block; ++b) bytes += blocks_[b].used;
    return bytes + to.offset;
}

std::string_view LogLines::line(std::size_t i) const {
    assert(i < count_);
    const LineRef& start = ref(i);
    const Block& block = blocks_[start.block];
    const std::size_t end =
        i + 1 < count_ && ref(i + 1).block == start.block ? ref(i + 1).offset : block.used;
    return {block.data.get() + start.offset, end - start.offset};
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
