/*
 * Turns CallTrace events into text files without making the event's thread wait for the disk.
 * observe() builds a trace's name and text and queues them under mutex_; run(), on the writer's
 * thread, takes them in order, and write() creates the file, records it in kept_ and has prune()
 * remove old ones. Trouble travels the other way: the writer leaves notices, which the next
 * CallTrace logs. The constructor fills kept_ before it starts the writer, so that list needs no
 * lock; dirFd_ has to stay open until the writer is joined.
 */
#include "host/R2TraceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "host/PlainNumbers.h"
#include "passthrough/PortTables.h"
#include "telephony/LineNotes.h"
#include "telephony/TextCodec.h"

namespace kelthar {

namespace {

using namespace std::chrono;

struct LocalParts {
    year_month_day ymd;
    hh_mm_ss<milliseconds> hms;
};

// The offset is added before the day is cut off, so the date is the local one: 01:30 with an
// offset of -3 h gives 22:30 of the day before.
LocalParts localParts(const Instant& t) {
    const auto local = floor<milliseconds>(t.at) + t.utcOffset;
    const auto day = floor<days>(local);
    return {year_month_day{day}, hh_mm_ss<milliseconds>{local - day}};
}

// "14:07:00.123": a line's time in a trace.
std::string lineTime(const Instant& t) {
    const auto [ymd, hms] = localParts(t);
    std::string text;
    appendPadded(text, hms.hours().count(), 2);
    text += ':';
    appendPadded(text, hms.minutes().count(), 2);
    text += ':';
    appendPadded(text, hms.seconds().count(), 2);
    text += '.';
    appendPadded(text, hms.subseconds().count(), 3);
    return text;
}

// A trace's file name as traceNameTime and the constructor write it: what the limits count and remove.
bool isTraceName(std::string_view name) {
    // A '0' in the shape stands for any digit; other characters must match exactly. The length
    // test comes first, so the loop stays inside the name, and it demands at least one id
    // character before ".txt".
    constexpr std::string_view kShape = "00000000-000000.000-porta00-";
    if (name.size() <= kShape.size() + 4 || !name.ends_with(".txt")) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == '0' ? !digit : name[i] != kShape[i]) return false;
    }
    return true;
}

// Only digits, letters and '-' from an id go into a file name.
std::string nameSafe(std::string_view id) {
    // A '/' becomes '_', so an id cannot lead out of the folder. Different ids may end up alike
    // ("a.b" and "a_b"); write() numbers names that collide.
    std::string safe;
    for (const char c : id)
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
    return safe;
}

}  // namespace

// Fixed widths with the year first make the order of the names the order of their local times,
// which the constructor's sort relies on.
std::string traceNameTime(const Instant& t) {
    const auto [ymd, hms] = localParts(t);
    std::string text;
    appendPadded(text, int(ymd.year()), 4);
    appendPadded(text, unsigned(ymd.month()), 2);
    appendPadded(text, unsigned(ymd.day()), 2);
    text += '-';
    appendPadded(text, hms.hours().count(), 2);
    appendPadded(text, hms.minutes().count(), 2);
    appendPadded(text, hms.seconds().count(), 2);
    text += '.';
    appendPadded(text, hms.subseconds().count(), 3);
    return text;
}

// runId_ is computed by calling clock_, so clock_ must stay declared before it in the class:
// members are initialised in declaration order.
R2TraceFiles::R2TraceFiles(std::string folder, Limits limits, std::function<Instant()> clock)
    : folder_(std::move(folder)),
      limits_(limits),
      clock_(std::move(clock)),
      runId_(std::to_string(floor<seconds>(clock_().at).time_since_epoch().count())) {
    const auto fail = [&](int error) {
        throw std::runtime_error("Não foi possível usar a pasta do rastro R2 " + folder_ + ": " +
                                 std::strerror(error));
    };
    // EEXIST passes here even for a plain file; O_DIRECTORY in the open below refuses that. Only
    // the last folder of the path is made, so a missing parent is a failure.
    if (::mkdir(folder_.c_str(), 0750) != 0 && errno != EEXIST) fail(errno);
    // The folder the operator named (a link to it is theirs to make); the files in it are never links.
    dirFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) fail(errno);
    if (::faccessat(dirFd_, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        // Saved first because close() may change errno. The descriptor is closed by hand since a
        // constructor that throws never gets its destructor run.
        const int error = errno;
        ::close(dirFd_);
        fail(error);
    }
    // The traces already there, oldest first: their names start with their time.
    if (DIR* dir = ::fdopendir(::dup(dirFd_))) {
        // The listing works on a duplicate because closedir() closes the descriptor it was given,
        // and dirFd_ is still needed.
        std::vector<Kept> found;
        while (const dirent* entry = ::readdir(dir)) {
            if (!isTraceName(entry->d_name)) continue;
            struct stat st{};
            if (::fstatat(dirFd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                found.push_back({entry->d_name, static_cast<std::uint64_t>(st.st_size)});
        }
        ::closedir(dir);
        std::sort(found.begin(), found.end(), [](const Kept& a, const Kept& b) { return a.name < b.name; });
        for (auto& kept : found) {
            keptBytes_ += kept.bytes;
            kept_.push_back(std::move(kept));
        }
    }
    prune();
    // Started last, when the members run() uses are ready.
    writer_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "kelthar-r2trace");
        run();
    });
}

R2TraceFiles::~R2TraceFiles() {
    close();
    if (dirFd_ >= 0) ::close(dirFd_);
}

void R2TraceFiles::attach(telephony::Log& log, CallIdOf callIdOf) {
    KELTHAR_CHECK_THREAD(thread_);
    log_ = &log;
    callIdOf_ = std::move(callIdOf);
}

void R2TraceFiles::observe(const telephony::Event& event) {
    if (event.dispId != static_cast<std::int16_t>(telephony::LineNote::CallTrace)) return;
    KELTHAR_CHECK_THREAD(thread_);
    sayNotices();
    const auto port = std::get<std::int16_t>(event.args[0]);
    const std::string trace = telephony::toNarrow(std::get<std::u16string>(event.args[1]));
    const Instant now = clock_();

    // Each entry's age, turned into its time.
    std::string body;
    // The start is the time of the first line that has a tab. With now at 14:07:01.500, an entry
    // of age 1500 is written as 14:07:00.000.
    std::optional<Instant> start;
    for (std::size_t at = 0; at < trace.size();) {
        const auto end = std::min(trace.find('\n', at), trace.size());
        const std::string_view line(trace.data() + at, end - at);
        at = end + 1;
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        long long age = 0;
        // Characters other than digits are skipped, so an empty age counts as 0.
        for (const char c : line.substr(0, tab)) age = c >= '0' && c <= '9' ? age * 10 + (c - '0') : age;
        Instant when = now;
        when.at -= milliseconds(age);
        if (!start) start = when;
        body.append(lineTime(when)).append(" ").append(line.substr(tab + 1)).append("\n");
    }
    // Without a usable line there is no file, and no number of ownIds_ is spent.
    if (!start) return;

    std::string id = callIdOf_ ? callIdOf_(port) : std::string();
    if (id.empty()) id = runId_ + "-t" + std::to_string(++ownIds_);
    Pending file{traceNameTime(*start) + "-porta" + padded(port, 2) + "-" + nameSafe(id) + ".txt", {}};
    file.text = "# Rastro R2 da porta " + std::to_string(port) +
                (passthrough::isPabxSide(port) ? " (PABX)" : " (rede)") + ", chamada " + id + ", início " +
                isoTime(*start) + "\n" + body;

    const std::lock_guard lock(mutex_);
    if (closing_) return;
    // An empty queue takes a trace of any size, otherwise one larger than the limit could never be
    // written. With a limit of 4 MiB and 3 MiB waiting, a trace of 2 MiB is dropped.
    if (!queue_.empty() && queued_ + file.text.size() > limits_.queuedBytes) {
        ++dropped_;
        return;
    }
    queued_ += file.text.size();
    queue_.push_back(std::move(file));
    wake_.notify_one();
}

void R2TraceFiles::close() {
    {
        const std::lock_guard lock(mutex_);
        if (closing_ && !writer_.joinable()) return;
        // Set under the mutex so that the writer cannot miss it between testing its condition and
        // going to sleep.
        closing_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
}

void R2TraceFiles::sayNotices() {
    std::vector<Notice> notices;
    {
        const std::lock_guard lock(mutex_);
        // Taken out under the lock and logged after it, so a slow log does not hold up the writer.
        notices.swap(notices_);
        if (dropped_ > 0)
            notices.push_back({"Rastro R2: " + std::to_string(dropped_) + " rastro(s) perdido(s), a gravação em " +
                                   folder_ + " não acompanha",
                               telephony::LineOrigin::Trouble});
        dropped_ = 0;
    }
    if (log_)
        for (const auto& notice : notices) log_->GravaLog(0, notice.text, notice.origin);
}

void R2TraceFiles::say(std::string notice, telephony::LineOrigin origin) {
    // Takes mutex_ itself, so the caller must not hold it; run() unlocks before write().
    const std::lock_guard lock(mutex_);
    notices_.push_back({std::move(notice), origin});
}

void R2TraceFiles::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing, all written
        Pending file = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= file.text.size();
        // The disk work runs unlocked, so observe() never waits for a file to be written. The size
        // has already left queued_, which therefore covers waiting traces only.
        lock.unlock();
        write(file);
        lock.lock();
    }
}

void R2TraceFiles::write(const Pending& file) {
    std::string name = file.name;
    int fd = -1;
    // A second trace of the same port, call and millisecond gets a number of its own.
    for (int n = 2; fd < 0 && n < 100; ++n) {
        fd = ::openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                      0640);
        // Only a name already taken is worth another try. The plain name is tried first, then "-2"
        // up to "-98" before ".txt", a form isTraceName() still accepts.
        if (fd < 0 && errno != EEXIST) break;
        if (fd < 0) name = file.name.substr(0, file.name.size() - 4) + "-" + std::to_string(n) + ".txt";
    }
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        ::fchmod(fd, 0640);  // whatever the umask: a trace names who called whom
        // write() may take only part of the text, so the loop goes on from what is done. A result
        // of 0 is treated as a full disk, which keeps the loop from spinning.
        for (std::size_t done = 0; done < file.text.size() && error == 0;) {
            const ssize_t n = ::write(fd, file.text.data() + done, file.text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) error = n < 0 ? errno : ENOSPC;
            else done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (error != 0) ::unlinkat(dirFd_, name.c_str(), 0);  // no cut trace left behind
    }
    if (error != 0) {
        // A run of failures gives one notice, and the first success after it gives one more.
        if (!failing_)
            say("Rastro R2: não foi possível gravar " + folder_ + "/" + name + ": " + std::strerror(error),
                telephony::LineOrigin::Trouble);
        failing_ = true;
        return;
    }
    if (failing_) say("Rastro R2: gravação em " + folder_ + " voltou a funcionar", telephony::LineOrigin::Recovered);
    failing_ = false;
    // Keeps the name actually used, number included, because prune() removes by it.
    kept_.push_back({name, file.text.size()});
    keptBytes_ += file.text.size();
    prune();
}

void R2TraceFiles::prune() {
    // Both limits must hold before the loop stops. With maxBytes 100 and files of 60, 30 and 40,
    // the 60 goes and 70 remain. An entry leaves the list even if its unlink fails, so the loop
    // ends.
    while (!kept_.empty() && (kept_.size() > limits_.maxFiles || keptBytes_ > limits_.maxBytes)) {
        ::unlinkat(dirFd_, kept_.front().name.c_str(), 0);
        keptBytes_ -= kept_.front().bytes;
        kept_.pop_front();
    }
}

}  // namespace kelthar
