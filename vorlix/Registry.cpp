#include "vorlix/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorlix/Clock.h"
#include "vorlix/Trace.h"

namespace vorlix {

constinit std::atomic<CardSet *> CurrentCards{nullptr};
constinit thread_local uint32_t ThreadLastError = 0;

namespace {

constexpr const char *FileName = "vorlix-sim";

// The shared cards' clock: the real one, always; the manual clock is for private cards only.
constinit Clock SharedClock;

std::vector<sim::BoardSetup> DefaultBoards()
{
    std::vector<sim::BoardSetup> boards(sim::DefaultBoards);
    for (size_t i = 0; i < boards.size(); ++i)
        boards[i].name = "Simulated card " + std::to_string(i);
    return boards;
}

SharedCard &CardMemory(FileHeader *header, size_t board)
{
    auto *base = reinterpret_cast<unsigned char *>(header);
    return *reinterpret_cast<SharedCard *>(base + HeaderBytes + board * CardBytes);
}

uint64_t BytesFor(size_t boards)
{
    return HeaderBytes + boards * CardBytes;
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string Errno(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void Say(const std::string &line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A set over mapped memory: its process table and a Card per board. Null with the reason when
// every process slot of a shared file is taken.
std::unique_ptr<CardSet> MakeSet(void *base, bool shared, const std::string &path, int fd,
                                 std::string &problem)
{
    auto set = std::make_unique<CardSet>();
    set->header = static_cast<FileHeader *>(base);
    set->shared = shared;
    set->path = path;
    set->fd = fd;
    set->clock = shared ? &SharedClock : &TheClock();
    set->processes = std::make_unique<ProcessTable>(set->header);
    if (shared && !set->processes->Join(fd, problem))
        return nullptr;
    set->mapping.base = base;
    set->mapping.bytes = FileBytes;
    for (size_t i = 0; i < size_t{sim::MaxBoards}; ++i) {
        set->cards[i] =
            std::make_unique<Card>(CardMemory(set->header, i), *set->clock, *set->processes,
                                   static_cast<uint32_t>(i), set->path);
        set->cards[i]->watchCut(&set->mapping.cut);
        set->cards[i]->belongTo(set.get(), &set->header->boardCount);
    }
    return set;
}

// Maps the shared file and makes its cards over it; null with the reason (nothing mapped).
std::unique_ptr<CardSet> MapFile(int fd, const std::string &path, std::string &problem)
{
    void *base = mmap(nullptr, FileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        problem = Errno("it cannot be mapped");
        return nullptr;
    }
    auto set = MakeSet(base, true, path, fd, problem);
    if (!set)
        munmap(base, FileBytes);
    return set;
}

// Writes the header of fresh memory and powers up the boards asked for; boards beyond stay
// untouched until they are set up.
void Initialise(CardSet &set, const std::vector<sim::BoardSetup> &boards)
{
    FileHeader *header = set.header;
    header->version = LayoutVersion;
    header->headerBytes = HeaderBytes;
    header->fileBytes = FileBytes;
    header->cardBytes = CardBytes;
    header->maxBoards = sim::MaxBoards;
    header->maxProcesses = MaxProcesses;
    const size_t n = std::min<size_t>(boards.size(), sim::MaxBoards);
    for (size_t i = 0; i < n; ++i)
        set.cards[i]->powerUp(boards[i]);
    header->boardCount.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
    // A shared file has no name until it is complete, so no other process reads it sooner.
    std::memcpy(header->magic, FileMagic, sizeof FileMagic);
}

// This process's slot is fresh: waiter counts a former holder of it left are none of its own.
void ForgetFormerWaiters(CardSet &set)
{
    uint32_t count = 0;
    if (!BoardCountOf(set, count))
        return;
    const uint32_t slot = set.processes->self().slot;
    for (uint32_t i = 0; i < count; ++i)
        set.cards[i]->forgetWaiters(slot);
}

// The runtime folder, opened, if it is a folder that is this user's and that nobody else may
// write to; -1 with the reason otherwise.
int OpenFolder(const std::string &folder, std::string &problem)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        problem = Errno(("its folder " + folder + " cannot be opened").c_str());
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
        problem =
            "its folder " + folder + " is " +
            (info.st_uid != geteuid() ? "user " + std::to_string(info.st_uid) + "'s, not yours"
                                      : "writable by others (mode " + ModeText(info.st_mode) + ")");
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the existing file and checks it before mapping it; null with the reason otherwise. A
// file this process has mapped already is checked all the same, then `known` gives its set.
std::unique_ptr<CardSet> OpenExisting(int folder, const std::string &path, std::string &problem,
                                      bool &missing, CardSet *&known,
                                      const std::vector<std::unique_ptr<CardSet>> &sets)
{
    known = nullptr;
    missing = false;
    // Non-blocking: a FIFO or device put in its place must not hang the open.
    const int fd = openat(folder, FileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        missing = errno == ENOENT;
        problem = errno == ELOOP ? "it is a symbolic link"
                  : missing      ? "it does not exist"
                                 : Errno("it cannot be opened");
        return nullptr;
    }
    bool keep = false;
    struct Closer {
        int fd;
        bool &keep;
        ~Closer()
        {
            if (!keep)
                close(fd);
        }
    } closer{fd, keep};
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        problem = Errno("it cannot be examined");
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = "it is not a regular file";
        return nullptr;
    }
    if (info.st_uid != geteuid()) {
        problem = "it belongs to user " + std::to_string(info.st_uid) + ", not to you";
        return nullptr;
    }
    if ((info.st_mode & 07777) != 0600) {
        problem = "its mode is " + ModeText(info.st_mode) + ", not 0600";
        return nullptr;
    }
    FileHeader header{};
    if (static_cast<size_t>(info.st_size) < sizeof header ||
        pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        problem = "it is too short to be a card file (" + std::to_string(info.st_size) + " bytes)";
        return nullptr;
    }
    if (std::memcmp(header.magic, FileMagic, sizeof FileMagic) != 0) {
        problem = "it is not a simulated card file (no VORLIXSC mark at its start)";
        return nullptr;
    }
    if (header.version != LayoutVersion) {
        problem = "its layout version is " + std::to_string(header.version) +
                  "; this library reads version " + std::to_string(LayoutVersion);
        return nullptr;
    }
    if (header.headerBytes != HeaderBytes || header.cardBytes != CardBytes ||
        header.maxBoards != sim::MaxBoards || header.fileBytes != FileBytes ||
        header.maxProcesses != MaxProcesses) {
        problem = "its header describes another layout";
        return nullptr;
    }
    if (static_cast<uint64_t>(info.st_size) != FileBytes) {
        problem = "it is truncated: " + std::to_string(info.st_size) + " bytes of " +
                  std::to_string(FileBytes);
        return nullptr;
    }
    if (header.boardCount.load() > sim::MaxBoards) {
        problem =
            "its board count " + std::to_string(header.boardCount.load()) + " is out of range";
        return nullptr;
    }
    for (const auto &set : sets) {
        if (set->shared && set->device == info.st_dev && set->inode == info.st_ino &&
            !set->mapping.cut.load()) {
            known = set.get(); // mapped already: the same mapping, the same process slot
            return nullptr;
        }
    }
    auto set = MapFile(fd, path, problem);
    if (!set)
        return nullptr;
    GuardMapping(set->mapping);
    keep = true;
    set->device = info.st_dev;
    set->inode = info.st_ino;
    ForgetFormerWaiters(*set);
    return set;
}

// Makes the file complete before it has a name (O_TMPFILE, then a link into place), with the
// pages of the boards asked for reserved, so that no process ever maps a half-made file, a
// process killed while making it leaves nothing behind, and touching it never fails for want
// of room. Null with the reason, or `raced` when another process made it first.
std::unique_ptr<CardSet> CreateFile(int folderFd, const std::string &folder,
                                    const std::string &path,
                                    const std::vector<sim::BoardSetup> &boards,
                                    std::string &problem, bool &raced)
{
    raced = false;
    const int fd = openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = Errno(("it cannot be made in " + folder).c_str());
        return nullptr;
    }
    bool keep = false;
    struct Closer {
        int fd;
        bool &keep;
        ~Closer()
        {
            if (!keep)
                close(fd);
        }
    } closer{fd, keep};
    const size_t n = std::min<size_t>(boards.size(), sim::MaxBoards);
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(FileBytes)) != 0) {
        problem = Errno("it cannot be made");
        return nullptr;
    }
    int rc = posix_fallocate(fd, 0, static_cast<off_t>(BytesFor(n)));
    if (rc == 0) // the call trace's pages too
        rc = posix_fallocate(fd, static_cast<off_t>(TraceBase), static_cast<off_t>(TraceBytes));
    if (rc != 0) {
        problem = rc == ENOSPC
                      ? "there is no room for it in " + folder + " (" +
                            std::to_string((BytesFor(n) + TraceBytes) >> 20) + " MiB needed)"
                      : "its room cannot be reserved: " + std::string(std::strerror(rc));
        return nullptr;
    }
    auto set = MapFile(fd, path, problem);
    if (!set)
        return nullptr;
    Initialise(*set, boards);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), folderFd, FileName, AT_SYMLINK_FOLLOW) != 0) {
        raced = errno == EEXIST;
        problem = Errno("it cannot be put in place");
        munmap(set->mapping.base, FileBytes);
        return nullptr;
    }
    GuardMapping(set->mapping);
    keep = true;
    struct stat info {};
    fstat(fd, &info);
    set->device = info.st_dev;
    set->inode = info.st_ino;
    return set;
}

std::unique_ptr<CardSet> PrivateCards(const std::vector<sim::BoardSetup> &boards)
{
    // Untouched pages of the unused boards cost nothing.
    void *base = mmap(nullptr, FileBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        std::fprintf(stderr, "vorlix: no memory for the simulated cards\n");
        std::abort();
    }
    std::string unused;
    auto set = MakeSet(base, false, {}, -1, unused);
    Initialise(*set, boards);
    return set;
}

std::string RuntimeFolder()
{
    const char *folder = std::getenv("XDG_RUNTIME_DIR");
    if (folder == nullptr || folder[0] != '/')
        return {};
    return folder;
}

class Registry {
public:
    sim::Attachment attach(sim::Attach how)
    {
        std::lock_guard lock(mutex_);
        return attachLocked(how);
    }

    CardSet *attachDefault()
    {
        std::lock_guard lock(mutex_);
        if (CardSet *set = CurrentCards.load(std::memory_order_acquire))
            return set; // another thread was first
        attachLocked(sim::Attach::Default);
        return CurrentCards.load(std::memory_order_acquire);
    }

    CardSet *leaveCut(CardSet *cut)
    {
        std::lock_guard lock(mutex_);
        CardSet *set = CurrentCards.load(std::memory_order_acquire);
        if (set == cut) {
            Say("vorlix: the shared simulated cards " + cut->path +
                " were cut short by another program; this program goes on with cards of its "
                "own");
            auto own = PrivateCards(settings().boards);
            set = own.get();
            CurrentCards.store(set, std::memory_order_release);
            all_.push_back(std::move(own));
            attachment_ = {false, cut->path, "it was cut short while in use"};
        }
        return set;
    }

    sim::Attachment attachment()
    {
        Cards();
        std::lock_guard lock(mutex_);
        return attachment_;
    }

    sim::Settings settings()
    {
        sim::Settings settings;
        settings.boards = DefaultBoards();
        std::vector<std::string> errors;
        if (const char *text = std::getenv("VORLIX_SIM"))
            sim::ParseSettings(text, settings, errors);
        for (const std::string &e : errors)
            if (reported_.insert(e).second) // each bad entry once per process
                std::fprintf(stderr, "vorlix: VORLIX_SIM: %s\n", e.c_str());
        return settings;
    }

    void setBoards(const std::vector<sim::BoardSetup> &boards)
    {
        std::lock_guard lock(mutex_);
        CardSet *set = currentLocked();
        FileHeader *header = set->header;
        const LockOutcome setup =
            TakeLock(header->setupLock, *set->processes, ThreadPatienceNs, set->setupLockers);
        if (setup.how == Locked::Busy) {
            Say("vorlix: the boards of " + Where(*set) +
                " are being set up by another program that does not finish; left as they are");
            return;
        }
        size_t n = std::min<size_t>(boards.size(), sim::MaxBoards);
        uint32_t old = 0;
        if (!BoardCountOf(*set, old))
            old = sim::MaxBoards; // out of range: every board is set up again
        // Pages for boards added are reserved first; a folder with no room keeps the boards.
        if (set->shared && n > old) {
            if (const int rc = posix_fallocate(set->fd, 0, static_cast<off_t>(BytesFor(n)));
                rc != 0) {
                Say("vorlix: no room in " + set->path + " for " + std::to_string(n) + " boards (" +
                    std::strerror(rc) + "); keeping " + std::to_string(old));
                n = old;
            }
        }
        // Fewer boards first, so that no program finds a board mid-way through its power-up.
        if (n < old)
            header->boardCount.store(static_cast<uint32_t>(n), std::memory_order_release);
        for (size_t i = 0; i < std::max<size_t>(n, old); ++i) {
            // Boards dropped go back to power-up too: a thread still waiting on one returns.
            set->cards[i]->powerUp(i < n ? boards[i] : sim::BoardSetup{});
        }
        header->boardCount.store(static_cast<uint32_t>(n), std::memory_order_release);
        ReleaseLock(header->setupLock, LockWordOf(set->processes->self()), set->setupLockers);
    }

    void useManualClock(bool manual)
    {
        std::lock_guard lock(mutex_);
        CardSet *set = currentLocked();
        if (manual && set->shared) {
            std::fprintf(stderr, "vorlix: the manual clock is for cards of a process's own; "
                                 "the shared cards keep the real clock\n");
            return;
        }
        if (TheClock().manual() == manual)
            return;
        std::vector<Card *> cards;
        uint32_t count = 0;
        if (!set->shared && BoardCountOf(*set, count))
            for (uint32_t i = 0; i < count; ++i)
                cards.push_back(set->cards[i].get());
        Card::SwitchClock(cards, TheClock(), manual);
    }

    void advanceClock(int64_t ns)
    {
        std::lock_guard lock(mutex_);
        CardSet *set = currentLocked();
        if (set->shared || !TheClock().manual())
            return; // the real clock moves by itself
        TheClock().advance(ns);
        uint32_t count = 0;
        if (BoardCountOf(*set, count))
            for (uint32_t i = 0; i < count; ++i)
                set->cards[i]->wake();
    }

    bool replaced()
    {
        CardSet *set = Cards();
        if (!set->shared)
            return false;
        struct stat info {};
        return lstat(set->path.c_str(), &info) != 0 || info.st_dev != set->device ||
               info.st_ino != set->inode;
    }

private:
    static std::string Where(const CardSet &set)
    {
        return set.shared ? set.path : std::string("this program's own cards");
    }

    CardSet *currentLocked()
    {
        if (CurrentCards.load(std::memory_order_acquire) == nullptr)
            attachLocked(sim::Attach::Default);
        return CurrentCards.load(std::memory_order_acquire);
    }

    sim::Attachment attachLocked(sim::Attach how)
    {
        const sim::Settings wanted = settings();
        trace::SetEnabled(wanted.trace);
        const bool speak = how == sim::Attach::Default;
        sim::Attachment result;
        const std::string folder = RuntimeFolder();
        if (!folder.empty())
            result.path = folder + "/" + FileName;
        CardSet *set = nullptr;
        const bool privately =
            how == sim::Attach::Private || (how == sim::Attach::Default && !wanted.shared);
        if (!privately) {
            if (folder.empty()) {
                result.problem = "XDG_RUNTIME_DIR is not set";
                if (speak)
                    Say("vorlix: XDG_RUNTIME_DIR is not set, so this program has simulated cards "
                        "of its own, not shared with other programs");
            } else {
                set = openShared(folder, result.path, how != sim::Attach::Existing, wanted.boards,
                                 result.problem);
                if (set == nullptr && speak)
                    Say("vorlix: not using the shared simulated cards " + result.path + ": " +
                        result.problem + "; this program has cards of its own");
                if (set != nullptr && differs(*set, wanted)) {
                    result.problem = "VORLIX_SIM asks for other boards than the shared cards "
                                     "have; the running cards are kept";
                    if (speak && std::getenv("VORLIX_SIM") != nullptr)
                        Say("vorlix: VORLIX_SIM asks for other boards than the shared cards in " +
                            result.path +
                            " have; keeping the running cards (to use these settings, close "
                            "every program and remove that file, or add shared=0)");
                }
            }
        }
        if (set != nullptr) {
            result.shared = true;
        } else if (how == sim::Attach::Existing) {
            set = empty(); // no board at all
        } else {
            auto own = PrivateCards(wanted.boards);
            set = own.get();
            all_.push_back(std::move(own));
        }
        CurrentCards.store(set, std::memory_order_release);
        attachment_ = result;
        return result;
    }

    // The shared cards in `folder`: a set already open on the same file, the file opened, or
    // the file made. Null with the reason.
    CardSet *openShared(const std::string &folder, const std::string &path, bool create,
                        const std::vector<sim::BoardSetup> &boards, std::string &problem)
    {
        const int folderFd = OpenFolder(folder, problem);
        if (folderFd < 0)
            return nullptr;
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{folderFd};
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool missing = false;
            CardSet *known = nullptr;
            auto set = OpenExisting(folderFd, path, problem, missing, known, all_);
            if (known != nullptr)
                return known;
            if (!set && missing && create) {
                bool raced = false;
                set = CreateFile(folderFd, folder, path, boards, problem, raced);
                if (set)
                    problem.clear(); // made: the file's absence is no problem any more
                else if (raced)
                    continue; // another process made it meanwhile: open theirs
            }
            if (!set)
                return nullptr;
            CardSet *made = set.get();
            all_.push_back(std::move(set));
            return made;
        }
        return nullptr;
    }

    static bool differs(CardSet &set, const sim::Settings &wanted)
    {
        uint32_t count = 0;
        if (!BoardCountOf(set, count) || count != wanted.boards.size())
            return true;
        for (size_t i = 0; i < wanted.boards.size(); ++i) {
            const SharedCard &m = CardMemory(set.header, i);
            if (m.state[m.live.load() & 1].setupHash != SetupHash(wanted.boards[i]))
                return true;
        }
        return false;
    }

    // A set with no board, for a process that asked only for existing shared cards.
    CardSet *empty()
    {
        if (!empty_)
            empty_ = PrivateCards({});
        return empty_.get();
    }

    std::mutex mutex_; // serialises attaching, setting up boards and clock changes
    std::vector<std::unique_ptr<CardSet>> all_;
    std::unique_ptr<CardSet> empty_;
    sim::Attachment attachment_;
    std::set<std::string> reported_;
};

// Never destroyed: a thread still inside a call while the program exits finds it whole.
Registry &TheRegistry()
{
    static Registry *registry = new Registry;
    return *registry;
}

} // namespace

bool BoardCountOf(CardSet &set, uint32_t &count)
{
    const uint32_t n = set.header->boardCount.load(std::memory_order_acquire);
    if (n <= sim::MaxBoards) {
        set.countReported.store(false, std::memory_order_relaxed);
        count = n;
        return true;
    }
    if (!set.countReported.exchange(true))
        Say("vorlix: the board count " + std::to_string(n) + " in " +
            (set.shared ? set.path : std::string("this program's own cards")) +
            " is out of range 0.." + std::to_string(sim::MaxBoards) +
            "; every board is refused until the boards are set up again");
    count = 0;
    return false;
}

CardSet *AttachDefault()
{
    return TheRegistry().attachDefault();
}

CardSet *LeaveCutCards(CardSet *set)
{
    return TheRegistry().leaveCut(set);
}

namespace registry {

sim::Attachment Attach(sim::Attach how)
{
    return TheRegistry().attach(how);
}

sim::Attachment Attachment()
{
    return TheRegistry().attachment();
}

bool Replaced()
{
    return TheRegistry().replaced();
}

void Reset()
{
    Registry &r = TheRegistry();
    const sim::Settings settings = r.settings();
    r.useManualClock(false);
    r.setBoards(settings.boards);
}

void SetBoards(const std::vector<sim::BoardSetup> &boards)
{
    TheRegistry().setBoards(boards);
}

void UseManualClock(bool manual)
{
    TheRegistry().useManualClock(manual);
}

void AdvanceClock(int64_t ns)
{
    TheRegistry().advanceClock(ns);
}

} // namespace registry

} // namespace vorlix
