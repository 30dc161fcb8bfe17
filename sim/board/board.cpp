// SPDX-License-Identifier: MIT
// The board file, its lock, the port decoder and the access log.
#include "board.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "chips.h"

namespace moraboard {

namespace {

// Keeps a simulated board in a shared file mapping and routes port accesses to the chip models.
// Board::open checks the file under a file lock, maps it and sets up the state if needed; after
// that the Board methods guard the state with the mutex stored inside it. in() and out() decode a
// port and log the access in one locked step, so processes sharing the file agree on the order.
// The helpers taking a BoardState do no locking themselves and rely on their caller for it.
constexpr uint32_t kMagic = 0x4D42524Du;  // "MRBM"
// Changed whenever BoardState changes, so an old board file is recreated.
constexpr uint32_t kLayout = 1;

// The mutex lives in the mapping, so it must be process-shared. Robust makes the next locker get
// EOWNERDEAD when a holder died, where it would otherwise wait forever.
void init_shared_mutex(pthread_mutex_t* m)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

void power_on_chips(BoardState& b)
{
    superio_power_on(b);
    monitor_power_on(b);
    pci_power_on(b);
    smbus_power_on(b);
    b.eeprom.pointer = 0;
    b.eeprom.write_done_ns = 0;
    b.fault = FaultSettings{};
    b.iopl_refused = 0;
    b.log_count = 0;
}

// Runs under open's file lock, not the mutex, which is itself wiped and built here.
void create(BoardState& b)
{
    std::memset(&b, 0, sizeof b);
    init_shared_mutex(&b.mutex);
    std::memset(b.eeprom.data, 0xFF, sizeof b.eeprom.data);  // erased cells
    power_on_chips(b);
    b.layout = kLayout;
    b.magic = kMagic;
}

bool is_smbus_port(const BoardState& b, uint16_t port, uint16_t* offset)
{
    // The base is looked up on every access, not cached. A base of 0 decodes nothing; at 0xF040
    // the range is 0xF040 to 0xF05F.
    const uint16_t base = pci_smbus_base(b);
    if (base == 0 || port < base || port >= base + 0x20)
        return false;
    *offset = uint16_t(port - base);
    return true;
}

bool is_pci_port(uint16_t port)
{
    return port == kPciAddress || (port >= kPciData && port < kPciData + 4);
}

uint32_t decode_in(BoardState& b, uint16_t port, int width)
{
    uint16_t offset;
    if (is_pci_port(port))
        return pci_in(b, port, width);
    // Apart from the PCI ports everything is one byte wide. Other widths read as all ones, like a
    // port nobody answers.
    if (width != 1)
        return 0xFFFFFFFFu;
    if (port == kSuperIOIndex || port == kSuperIOData)
        return superio_in(b, port);
    if (port == kGpioPortA02 || port == kGpioPortA03)
        return gpio_in(b, port);
    if (port == kMonitorIndex || port == kMonitorData)
        return monitor_in(b, port);
    if (is_smbus_port(b, port, &offset))
        return smbus_in(b, uint8_t(offset));
    return 0xFF;
}

void decode_out(BoardState& b, uint16_t port, uint32_t value, int width)
{
    uint16_t offset;
    if (is_pci_port(port))
        return pci_out(b, port, value, width);
    // Dropped here, though out() has already logged the write.
    if (width != 1)
        return;
    const uint8_t byte = uint8_t(value);
    if (port == kSuperIOIndex || port == kSuperIOData)
        superio_out(b, port, byte);
    else if (port == kGpioPortA02 || port == kGpioPortA03)
        gpio_out(b, port, byte);
    else if (port == kMonitorIndex || port == kMonitorData)
        monitor_out(b, port, byte);
    else if (is_smbus_port(b, port, &offset))
        smbus_out(b, uint8_t(offset), byte);
}

void log_access(BoardState& b, uint16_t port, int width, bool write, uint32_t value)
{
    // log_count never wraps with the ring: access number 8192, counted from 0, overwrites slot 0,
    // the oldest.
    b.log[b.log_count % kLogCapacity] = Access{port, uint8_t(width), uint8_t(write), value};
    ++b.log_count;
}

// Private to the process, unlike the board state.
Board* g_attached = nullptr;

}  // namespace

// Holds the board's process-shared lock; a lock left by a process that died
// holding it is taken over (the board state is updated whole under it).
class Board::Lock {
public:
    explicit Lock(BoardState* s) : state(s) {
        // On EOWNERDEAD the lock is held, but it must be marked consistent before the unlock or
        // the mutex becomes unusable for good.
        if (pthread_mutex_lock(&state->mutex) == EOWNERDEAD)
            pthread_mutex_consistent(&state->mutex);
    }
    ~Lock() { pthread_mutex_unlock(&state->mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    BoardState* state;
};

// Whether the file may become a board: empty (just made, or made empty by
// the caller), or a board file of this or an earlier layout. Anything else
// is somebody's file, never overwritten.
bool may_hold_a_board(int fd, const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return false;
    if (st.st_size == 0)
        return true;
    uint32_t magic = 0;
    // A file shorter than the magic gives a short read and is refused.
    return pread(fd, &magic, sizeof magic, 0) == ssize_t(sizeof magic) && magic == kMagic;
}

std::unique_ptr<Board> Board::open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // The file lock keeps two processes from setting up a new board at once.
    flock(fd, LOCK_EX);
    struct stat st;
    if (fstat(fd, &st) != 0 || !may_hold_a_board(fd, st)) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EEXIST;
        return nullptr;
    }
    bool fresh = st.st_size != off_t(sizeof(BoardState));
    // Cutting to zero first discards the old bytes, so the file grows back filled with zeros.
    if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(BoardState)) != 0)) {
        ::close(fd);
        return nullptr;
    }
    void* map = mmap(nullptr, sizeof(BoardState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    BoardState* state = static_cast<BoardState*>(map);
    // The size alone does not show an earlier layout of equal size; the layout number does.
    if (fresh || state->magic != kMagic || state->layout != kLayout)
        create(*state);
    // Held until create is done, so a process waiting in open finds a finished board. The mapping
    // outlives the descriptor.
    flock(fd, LOCK_UN);
    ::close(fd);
    return std::unique_ptr<Board>(new Board(path, state));
}

// Only unmaps: the mutex is not destroyed, as other processes may still be using it, and the state
// stays in the file.
Board::~Board()
{
    if (g_attached == this)
        g_attached = nullptr;
    munmap(state, sizeof(BoardState));
}

void Board::power_on()
{
    Lock l(state);
    power_on_chips(*state);
}

uint32_t Board::in(uint16_t port, int width)
{
    Lock l(state);
    const uint32_t v = decode_in(*state, port, width);
    // Logged after decoding, since the value read is part of the entry.
    log_access(*state, port, width, false, v);
    return v;
}

void Board::out(uint16_t port, uint32_t value, int width)
{
    Lock l(state);
    log_access(*state, port, width, true, value);
    decode_out(*state, port, value, width);
}

void Board::set_iopl_refused(bool refused)
{
    Lock l(state);
    state->iopl_refused = refused;
}

bool Board::iopl_refused()
{
    Lock l(state);
    return state->iopl_refused != 0;
}

void Board::set_input_levels(uint8_t levels)
{
    Lock l(state);
    state->gpio.input_levels = levels & 0x0F;
}

uint8_t Board::gpio_latch(uint16_t port)
{
    Lock l(state);
    return port == kGpioPortA03 ? state->gpio.latch_a03 : state->gpio.latch_a02;
}

void Board::set_gpio_latch(uint16_t port, uint8_t value)
{
    Lock l(state);
    // Takes the same path as a port write but leaves no log entry.
    gpio_out(*state, port, value);
}

uint8_t Board::gpio_pins(uint16_t port)
{
    Lock l(state);
    return gpio_pin_levels(*state, port);
}

uint8_t Board::superio_register(uint8_t device, uint8_t index)
{
    Lock l(state);
    // The device number is masked to 0-15, so device 0x12 means device 2.
    return index < 0x30 ? state->superio.global[index] : state->superio.device[device & 0x0F][index];
}

void Board::set_superio_register(uint8_t device, uint8_t index, uint8_t value)
{
    Lock l(state);
    (index < 0x30 ? state->superio.global[index] : state->superio.device[device & 0x0F][index]) = value;
}

bool Board::superio_unlocked()
{
    Lock l(state);
    return state->superio.unlocked != 0;
}

void Board::set_monitor_register(uint8_t index, uint8_t value)
{
    Lock l(state);
    state->monitor.reg[index] = value;
}

uint8_t Board::pci_config(uint8_t reg)
{
    Lock l(state);
    return state->pci.smbus[reg];
}

void Board::set_pci_config(uint8_t reg, uint8_t value)
{
    Lock l(state);
    state->pci.smbus[reg] = value;
}

uint8_t Board::smbus_register(uint8_t offset)
{
    Lock l(state);
    const SmbusHostState& h = state->smbus;
    // Offset 1 has no stored register and gives 0xFF, as do offsets from 8 up.
    const uint8_t regs[8] = {h.status, 0xFF, h.control, h.command, h.address, h.data0, h.data1, h.block_data};
    return offset < 8 ? regs[offset] : 0xFF;
}

std::vector<uint8_t> Board::eeprom()
{
    Lock l(state);
    return std::vector<uint8_t>(state->eeprom.data, state->eeprom.data + kEepromSize);
}

void Board::set_eeprom(unsigned offset, const std::vector<uint8_t>& bytes)
{
    Lock l(state);
    // Bytes past the end are dropped, not wrapped: ten bytes at offset 250 fill 250 to 255.
    for (size_t i = 0; i < bytes.size() && offset + i < kEepromSize; ++i)
        state->eeprom.data[offset + i] = bytes[i];
}

void Board::set_fault(Fault kind, uint32_t after)
{
    Lock l(state);
    // The started count goes back to 0, so after is counted from this call.
    state->fault = FaultSettings{kind, after, 0};
}

FaultSettings Board::fault()
{
    Lock l(state);
    return state->fault;
}

uint32_t Board::transactions_started()
{
    Lock l(state);
    return state->fault.started;
}

std::vector<Access> Board::accesses()
{
    Lock l(state);
    const uint64_t n = state->log_count;
    // With 8200 accesses logged, first is 8: the copy runs through slots 8 to 8191, then 0 to 7.
    const uint64_t first = n > kLogCapacity ? n - kLogCapacity : 0;
    std::vector<Access> out;
    out.reserve(size_t(n - first));
    for (uint64_t i = first; i < n; ++i)
        out.push_back(state->log[i % kLogCapacity]);
    return out;
}

std::vector<Access> Board::writes()
{
    std::vector<Access> out;
    // accesses() takes the lock itself, so it must not be held here: the mutex is not recursive.
    for (const Access& a : accesses())
        if (a.write)
            out.push_back(a);
    return out;
}

void Board::clear_accesses()
{
    Lock l(state);
    state->log_count = 0;
}

// The board is not owned; its destructor detaches it. Null detaches.
void attach(Board* board)
{
    g_attached = board;
}

Board* attached()
{
    return g_attached;
}

}  // namespace moraboard
