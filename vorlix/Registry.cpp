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
#include <sys/statvfs.h>
#include <unistd.h>

#include "vorlix/Clock.h"

namespace vorlix {

constinit std::atomic<CardSet *> CurrentCards{nullptr};

namespace {

constexpr const char *FileName = "vorlix-sim";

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

// Fills fresh memory (nobody else sees it yet) with a header and every board's card: the
// boards asked for, and idle default cards beyond them for later growth.
void Initialise(FileHeader *header, const std::vector<sim::BoardSetup> &boards)
{
    header->version = LayoutVersion;
    header->headerBytes = HeaderBytes;
    header->fileBytes = FileBytes;
    header->cardBytes = CardBytes;
    header->maxBoards = sim::MaxBoards;
    header->setupMutex.init();
    const size_t n = std::min<size_t>(boards.size(), sim::MaxBoards);
    for (size_t i = 0; i < size_t{sim::MaxBoards}; ++i)
        Card::Create(CardMemory(header, i), TheClock(), i < n ? boards[i] : sim::BoardSetup{});
    header->boardCount.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(header->magic, FileMagic, sizeof FileMagic); // last: the file is complete
}

void MakeCards(CardSet &set)
{
    for (size_t i = 0; i < size_t{sim::MaxBoards}; ++i)
        set.cards[i] = std::make_unique<Card>(CardMemory(set.header, i), TheClock());
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The whole file, mapped shared; null with the reason otherwise.
std::unique_ptr<CardSet> MapFile(int fd, std::string &problem)
{
    void *base = mmap(nullptr, FileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        problem = std::string("it cannot be mapped: ") + std::strerror(errno);
        return nullptr;
    }
    auto set = std::make_unique<CardSet>();
    set->header = static_cast<FileHeader *>(base);
    return set;
}

// Opens an existing file and checks it before mapping it; null with the reason otherwise.
std::unique_ptr<CardSet> OpenExisting(const std::string &path, std::string &problem, bool &missing)
{
    missing = false;
    // Non-blocking: a FIFO or device put in its place must not hang the open.
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        missing = errno == ENOENT;
        problem = errno == ELOOP ? "it is a symbolic link"
                  : missing      ? "it does not exist"
                                 : std::string("it cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        problem = std::string("it cannot be examined: ") + std::strerror(errno);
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
        header.maxBoards != sim::MaxBoards || header.fileBytes != FileBytes) {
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
    auto set = MapFile(fd, problem);
    if (!set)
        return nullptr;
    void *base = set->header;
    for (size_t i = 0; i < size_t{sim::MaxBoards}; ++i) {
        const char *reason = nullptr;
        if (!Card::Sound(CardMemory(set->header, i), reason)) {
            problem = "board " + std::to_string(i) + " in it is damaged: " + reason;
            munmap(base, FileBytes);
            return nullptr;
        }
    }
    MakeCards(*set);
    set->shared = true;
    set->path = path;
    set->device = info.st_dev;
    set->inode = info.st_ino;
    return set;
}

// Makes the file under a temporary name and links it into place once complete, so that no
// process ever sees a half-made one; null with the reason, or `raced` when another process
// made it first.
std::unique_ptr<CardSet> CreateFile(const std::string &path,
                                    const std::vector<sim::BoardSetup> &boards,
                                    std::string &problem, bool &raced)
{
    raced = false;
    const std::string folder = path.substr(0, path.rfind('/'));
    std::string temporary = folder + "/.vorlix-sim-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // O_EXCL, mode 0600
    if (fd < 0) {
        problem = "it cannot be made in " + folder + ": " + std::strerror(errno);
        return nullptr;
    }
    struct Cleanup {
        int fd;
        std::string name;
        ~Cleanup()
        {
            close(fd);
            if (!name.empty())
                unlink(name.c_str());
        }
    } cleanup{fd, temporary};
    // Room for every board in use while streaming, so that touching the file never fails.
    struct statvfs room {};
    const uint64_t needed = HeaderBytes + std::max<size_t>(boards.size(), 1) * CardBytes;
    if (fstatvfs(fd, &room) == 0 && uint64_t{room.f_bavail} * room.f_frsize < needed) {
        problem = "there is no room for it in " + folder + " (" + std::to_string(needed >> 20) +
                  " MiB needed)";
        return nullptr;
    }
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(FileBytes)) != 0) {
        problem = std::string("it cannot be made: ") + std::strerror(errno);
        return nullptr;
    }
    auto set = MapFile(fd, problem);
    if (!set)
        return nullptr;
    void *base = set->header;
    Initialise(set->header, boards);
    if (link(temporary.c_str(), path.c_str()) != 0) {
        munmap(base, FileBytes);
        raced = errno == EEXIST;
        problem = std::string("it cannot be put in place: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    fstat(fd, &info);
    MakeCards(*set);
    set->shared = true;
    set->path = path;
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
    auto set = std::make_unique<CardSet>();
    set->header = static_cast<FileHeader *>(base);
    Initialise(set->header, boards);
    MakeCards(*set);
    return set;
}

std::string SharedPath()
{
    const char *folder = std::getenv("XDG_RUNTIME_DIR");
    if (folder == nullptr || folder[0] != '/')
        return {};
    return std::string(folder) + "/" + FileName;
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
        RobustLock setup(set->header->setupMutex);
        const size_t n = std::min<size_t>(boards.size(), sim::MaxBoards);
        const size_t old = set->header->boardCount.load();
        // Fewer boards first, so that no program finds a board mid-way through its power-up.
        if (n < old)
            set->header->boardCount.store(static_cast<uint32_t>(n), std::memory_order_release);
        for (size_t i = 0; i < std::max(n, old); ++i) {
            // Boards dropped go back to power-up too: a thread still waiting on one returns.
            // Those beyond were idle since they were dropped.
            set->cards[i]->powerUp(i < n ? boards[i] : sim::BoardSetup{});
        }
        set->header->boardCount.store(static_cast<uint32_t>(n), std::memory_order_release);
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
        for (auto &c : set->cards)
            cards.push_back(c.get());
        Card::SwitchClock(cards, TheClock(), manual);
    }

    void advanceClock(int64_t ns)
    {
        std::lock_guard lock(mutex_);
        if (!TheClock().manual())
            return; // the real clock moves by itself
        TheClock().advance(ns);
        for (auto &c : currentLocked()->cards)
            c->wake();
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
    CardSet *currentLocked()
    {
        if (CurrentCards.load(std::memory_order_acquire) == nullptr)
            attachLocked(sim::Attach::Default);
        return CurrentCards.load(std::memory_order_acquire);
    }

    sim::Attachment attachLocked(sim::Attach how)
    {
        const sim::Settings wanted = settings();
        const bool speak = how == sim::Attach::Default;
        sim::Attachment result;
        result.path = SharedPath();
        std::unique_ptr<CardSet> set;
        const bool privately =
            how == sim::Attach::Private || (how == sim::Attach::Default && !wanted.shared);
        if (!privately) {
            if (result.path.empty()) {
                result.problem = "XDG_RUNTIME_DIR is not set";
                if (speak)
                    say("vorlix: XDG_RUNTIME_DIR is not set, so this program has simulated cards "
                        "of its own, not shared with other programs");
            } else {
                set = openShared(result.path, how != sim::Attach::Existing, wanted.boards,
                                 result.problem);
                if (!set && speak)
                    say("vorlix: not using the shared simulated cards " + result.path + ": " +
                        result.problem + "; this program has cards of its own");
                if (set && differs(*set, wanted)) {
                    result.problem = "VORLIX_SIM asks for other boards than the shared cards "
                                     "have; the running cards are kept";
                    if (speak && std::getenv("VORLIX_SIM") != nullptr)
                        say("vorlix: VORLIX_SIM asks for other boards than the shared cards in " +
                            result.path +
                            " have; keeping the running cards (to use these settings, close "
                            "every program and remove that file, or add shared=0)");
                }
            }
        }
        if (set) {
            result.shared = true;
        } else if (how == sim::Attach::Existing) {
            CurrentCards.store(empty(), std::memory_order_release); // no board at all
        } else {
            set = PrivateCards(wanted.boards);
        }
        if (set) {
            CurrentCards.store(set.get(), std::memory_order_release);
            all_.push_back(std::move(set));
        }
        attachment_ = result;
        return result;
    }

    std::unique_ptr<CardSet> openShared(const std::string &path, bool create,
                                        const std::vector<sim::BoardSetup> &boards,
                                        std::string &problem)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool missing = false;
            auto set = OpenExisting(path, problem, missing);
            if (set || !missing || !create)
                return set;
            bool raced = false;
            set = CreateFile(path, boards, problem, raced);
            if (set)
                problem.clear(); // made: the file's absence is no problem any more
            if (set || !raced)
                return set;
            // Another process made it meanwhile: open theirs.
        }
        return nullptr;
    }

    static bool differs(const CardSet &set, const sim::Settings &wanted)
    {
        if (set.header->boardCount.load() != wanted.boards.size())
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

    static void say(const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }

    std::mutex mutex_; // serialises attaching, setting up boards and clock changes
    std::vector<std::unique_ptr<CardSet>> all_;
    std::unique_ptr<CardSet> empty_;
    sim::Attachment attachment_;
    std::set<std::string> reported_;
};

Registry &TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

CardSet *AttachDefault()
{
    return TheRegistry().attachDefault();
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
