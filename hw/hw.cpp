/*
 * Reaches device nodes and files below a configurable root directory, so that the same calls serve
 * the kernel's devices and emulated ones. hw_open looks at what the path names: a device node is
 * driven by ioctl and mmap, a Unix socket by messages to the process behind it. Both give a
 * descriptor, which the devices table maps to its backend; requests and mappings look it up there,
 * take that device's lock and hand over. hw_close takes the entry out. The file helpers just
 * resolve the path and use plain descriptors, and the command helpers capture a program's output.
 */
#include "hw/hw.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "common/log.h"
#include "common/spawn.h"
#include "hw/wire.h"

namespace {

// Guards root_dir and root_known. The environment is read at the first hw_root call and again
// after hw_reset_root.
std::mutex root_mu;
std::string root_dir;
bool root_known = false;

std::string read_root()
{
    const char* r = std::getenv("VXA_HW_ROOT");
    std::string s = r ? r : "";
    // "/srv/hw/" becomes "/srv/hw", and "//" becomes "/", the value hw_path tests for.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s.empty() ? "/" : s;
}

// The two kinds of device behind a descriptor. The only class hierarchy of the system: each
// backend carries a request its own way.
struct hw_device {
    // Also the key of this object in devices. The destructor leaves it open; hw_close closes it.
    int fd = -1;
    std::mutex mu;  // one request at a time per descriptor
    virtual ~hw_device() = default;
    virtual int request(unsigned long code, std::span<uint8_t> block,
                        std::span<const hw_buf> bufs) = 0;
    virtual int request_value(unsigned long code, unsigned long value) = 0;
    virtual void* map(uint64_t offset, size_t length) = 0;
};

// Parent 0 is the block and parent p is bufs[p - 1], so p <= i lets a buffer hang only from the
// block or an earlier buffer, and no cycle can arise. The 4-byte address field must lie inside the
// parent: in a 16-byte block offset 12 passes and 13 does not. The 64-bit sum keeps an offset near
// 4 GiB from wrapping to a small number. Both backends write the fields without a further test and
// rely on this one.
bool bufs_valid(std::span<uint8_t> block, std::span<const hw_buf> bufs)
{
    if (bufs.size() > HW_MAX_BUFS)
        return false;
    for (size_t i = 0; i < bufs.size(); ++i) {
        int p = bufs[i].parent;
        if (p < 0 || static_cast<size_t>(p) > i)
            return false;
        size_t plen = p == 0 ? block.size() : bufs[static_cast<size_t>(p) - 1].bytes.size();
        if (uint64_t(bufs[i].addr_offset) + 4 > plen)
            return false;
    }
    return true;
}

// Copies the bytes because off need not be a multiple of 4.
void put32(std::span<uint8_t> b, uint32_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// A memory area below 4 GiB, for the copies whose addresses go into 32-bit fields.
struct low_map {
    void* p = MAP_FAILED;
    size_t len = 0;
    // mmap refuses a length of 0, so an empty buffer still gets one byte and with it an address.
    explicit low_map(size_t n) : len(std::max<size_t>(n, 1))
    {
        p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                 -1, 0);
    }
    ~low_map()
    {
        if (p != MAP_FAILED)
            munmap(p, len);
    }
    low_map(const low_map&) = delete;
    low_map& operator=(const low_map&) = delete;
    // The end may equal 4 GiB, since the last byte then lies at 0xFFFFFFFF and still fits a 32-bit
    // field.
    bool ok() const { return p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + len <= (1ull << 32); }
    std::span<uint8_t> bytes(size_t n) const { return {static_cast<uint8_t*>(p), n}; }
};

struct hw_real_device final : hw_device {
    int request(unsigned long code, std::span<uint8_t> block,
                std::span<const hw_buf> bufs) override
    {
        // The block and every buffer get copies below 4 GiB; each copy's address goes into
        // its parent's copy, so the driver follows only truthful 32-bit addresses.
        std::vector<std::unique_ptr<low_map>> maps;
        std::vector<std::span<uint8_t>> copies;
        // orig, copies and maps share one numbering: 0 is the block and i + 1 is bufs[i]. A parent
        // value therefore indexes copies directly.
        std::vector<std::span<uint8_t>> orig{block};
        for (const hw_buf& b : bufs)
            orig.push_back(b.bytes);
        for (auto o : orig) {
            auto m = std::make_unique<low_map>(o.size());
            if (!m->ok()) {
                errno = ENOMEM;
                return -1;
            }
            auto c = m->bytes(o.size());
            if (!o.empty())
                std::memcpy(c.data(), o.data(), o.size());
            copies.push_back(c);
            // The spans in copies point into these mappings, which must last until the results are
            // copied back.
            maps.push_back(std::move(m));
        }
        // With parent 0 and addr_offset 8, the address of copies[1] goes to bytes 8 to 11 of
        // copies[0]. The caller's own memory is not written here.
        for (size_t i = 0; i < bufs.size(); ++i)
            put32(copies[static_cast<size_t>(bufs[i].parent)], bufs[i].addr_offset,
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copies[i + 1].data())));
        int r = ioctl(fd, code, copies[0].data());
        int saved = errno;
        // Cleared before the copy back, so the caller finds 0 there and not the address of a
        // mapping that ends with this call.
        for (size_t i = 0; i < bufs.size(); ++i)
            put32(copies[static_cast<size_t>(bufs[i].parent)], bufs[i].addr_offset, 0);
        // Done even when ioctl failed, so the caller sees whatever the driver wrote before it gave
        // up.
        for (size_t i = 0; i < orig.size(); ++i)
            if (!orig[i].empty())
                std::memcpy(orig[i].data(), copies[i].data(), orig[i].size());
        errno = saved;
        return r;
    }
    // The number itself is the ioctl argument, so no low copy is needed.
    int request_value(unsigned long code, unsigned long value) override
    {
        return ioctl(fd, code, value);
    }
    void* map(uint64_t offset, size_t length) override
    {
        // The offset must be a multiple of the page size, or mmap fails with EINVAL.
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                       static_cast<off_t>(offset));
        return p == MAP_FAILED ? nullptr : p;
    }
};

struct hw_emulated_device final : hw_device {
    std::string name;
    // Set once an exchange breaks off: a reply that arrives late would otherwise be taken as
    // the answer to the next request.
    bool broken = false;

    // Sends one request and takes its reply; 0, or -1 with errno when there is no reply.
    int exchange(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply, int* got_fd)
    {
        // Set first, so that the early returns below leave no stale number for the caller to
        // close.
        if (got_fd)
            *got_fd = -1;
        if (broken) {
            errno = EIO;
            return -1;
        }
        if (req.size() > HW_WIRE_MAX) {
            // Refused before a byte goes out, so the connection stays in step.
            log_printf(stderr, "hw: request of %zu bytes for emulated device %s refused\n",
                       req.size(), name.c_str());
            errno = EINVAL;
            return -1;
        }
        if (hw_wire_send(fd, req) < 0 || hw_wire_recv(fd, reply, got_fd) != 0) {
            log_printf(stderr, "hw: emulated device %s does not answer: %s\n", name.c_str(),
                       std::strerror(errno));
            broken = true;
            // shutdown ends the connection but keeps the number taken while devices still maps it;
            // hw_close gives it back.
            shutdown(fd, SHUT_RDWR);
            // A descriptor may have arrived with a reply that then failed, and the caller gets
            // none on failure, so it is closed here.
            if (got_fd && *got_fd >= 0) {
                close(*got_fd);
                *got_fd = -1;
            }
            errno = EIO;
            return -1;
        }
        return 0;
    }

    // Asks the model whether the node opens; 0, or -1 with the errno the machine gives.
    int open_node(int flags)
    {
        auto req = hw_wire_build_request(HW_WIRE_OPEN, 0, static_cast<uint64_t>(flags), {}, {});
        std::vector<uint8_t> reply;
        if (exchange(req, reply, nullptr) < 0) {
            // Replaces the EIO of exchange: at open, a silent machine looks like a node without a
            // driver, as a refused connection does in hw_open.
            errno = ENXIO;
            return -1;
        }
        hw_wire_reply_hdr h{};
        std::vector<std::span<uint8_t>> got;
        if (!hw_wire_parse_reply(reply, h, got)) {
            log_printf(stderr, "hw: emulated device %s sent a malformed open reply\n",
                       name.c_str());
            errno = ENXIO;
            return -1;
        }
        if (h.result != 0) {
            // A refusal must leave a usable errno: a positive err is passed on, while 0 or a
            // negative one becomes ENXIO.
            errno = h.err > 0 ? h.err : ENXIO;
            return -1;
        }
        return 0;
    }

    int request(unsigned long code, std::span<uint8_t> block,
                std::span<const hw_buf> bufs) override
    {
        // Part 0 is the block and part i + 1 is bufs[i], in the request and in the reply. The
        // parts are copies because their address fields are zeroed before sending, while the
        // caller's memory must stay as it is if the exchange fails.
        std::vector<std::vector<uint8_t>> sent;
        std::vector<std::span<const uint8_t>> views;
        // The entry for the block, descs[0], stays all zero, as the block has no parent.
        std::vector<hw_wire_buf_desc> descs(bufs.size() + 1);
        sent.emplace_back(block.begin(), block.end());
        for (size_t i = 0; i < bufs.size(); ++i) {
            sent.emplace_back(bufs[i].bytes.begin(), bufs[i].bytes.end());
            descs[i + 1] = {0, bufs[i].parent, bufs[i].addr_offset};
        }
        // Address fields travel as 0: the model never sees a pointer of ours.
        for (size_t i = 0; i < bufs.size(); ++i)
            put32(sent[static_cast<size_t>(bufs[i].parent)], bufs[i].addr_offset, 0);
        for (auto& s : sent)
            views.emplace_back(s);
        auto req = hw_wire_build_request(HW_WIRE_REQUEST, code, 0, views, descs);
        std::vector<uint8_t> reply;
        if (exchange(req, reply, nullptr) < 0)
            return -1;
        hw_wire_reply_hdr h{};
        std::vector<std::span<uint8_t>> got;
        // The reply must bring back as many parts as were sent, each of the same size: a 16-byte
        // block with one 64-byte buffer needs exactly 16 and 64 bytes. The copies below rely on
        // this, and the caller's memory is untouched until it holds.
        bool ok = hw_wire_parse_reply(reply, h, got) && got.size() == sent.size();
        for (size_t i = 0; ok && i < got.size(); ++i)
            ok = got[i].size() == sent[i].size();
        if (!ok) {
            log_printf(stderr, "hw: emulated device %s sent a malformed reply to request 0x%lx\n",
                       name.c_str(), code);
            // broken stays false, unlike after a failed exchange: a whole reply was taken, so the
            // next one still belongs to the next request.
            errno = EIO;
            return -1;
        }
        // Copied whatever h.result says, matching the real backend, which also returns the data of
        // a failed request.
        if (!block.empty())
            std::memcpy(block.data(), got[0].data(), block.size());
        for (size_t i = 0; i < bufs.size(); ++i)
            if (!bufs[i].bytes.empty())
                std::memcpy(bufs[i].bytes.data(), got[i + 1].data(), bufs[i].bytes.size());
        // As after a real request, the address fields read 0 afterwards.
        for (const hw_buf& b : bufs)
            put32(b.parent == 0 ? block : bufs[size_t(b.parent) - 1].bytes, b.addr_offset, 0);
        // Set last, so the caller reads the model's errno beside the result, as after an ioctl.
        errno = h.err;
        return h.result;
    }

    // Carries no parts, and parts in the reply are ignored; only result and err count.
    int request_value(unsigned long code, unsigned long value) override
    {
        auto req = hw_wire_build_request(HW_WIRE_VALUE, code, value, {}, {});
        std::vector<uint8_t> reply;
        if (exchange(req, reply, nullptr) < 0)
            return -1;
        hw_wire_reply_hdr h{};
        std::vector<std::span<uint8_t>> got;
        if (!hw_wire_parse_reply(reply, h, got)) {
            log_printf(stderr, "hw: emulated device %s sent a malformed reply to request 0x%lx\n",
                       name.c_str(), code);
            errno = EIO;
            return -1;
        }
        errno = h.err;
        return h.result;
    }

    // The model answers with a descriptor and one 8-byte part, the offset in that descriptor at
    // which the area starts. Mapping it shared lets writes on either side reach the same memory.
    void* map(uint64_t offset, size_t length) override
    {
        auto req = hw_wire_build_request(HW_WIRE_MAP, offset, length, {}, {});
        std::vector<uint8_t> reply;
        int mfd = -1;
        if (exchange(req, reply, &mfd) < 0)
            return nullptr;
        hw_wire_reply_hdr h{};
        std::vector<std::span<uint8_t>> got;
        void* p = nullptr;
        if (!hw_wire_parse_reply(reply, h, got) || got.size() != 1 || got[0].size() != 8) {
            log_printf(stderr, "hw: emulated device %s sent a malformed map reply\n", name.c_str());
            errno = EIO;
        } else if (h.result != 0 || mfd < 0) {
            // A result of 0 without a descriptor also counts as a failure, with ENODEV when the
            // model names no errno.
            errno = h.err ? h.err : ENODEV;
        } else {
            uint64_t moff;
            std::memcpy(&moff, got[0].data(), 8);
            p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mfd,
                     static_cast<off_t>(moff));
            if (p == MAP_FAILED)
                p = nullptr;
        }
        // A mapping outlives its descriptor, so this one is closed on success as well as after a
        // bad reply.
        if (mfd >= 0)
            close(mfd);
        return p;
    }
};

// Everything a descriptor gives until its end, at most limit bytes.
std::string read_all(int fd, size_t limit)
{
    std::string out;
    char buf[4096];
    while (out.size() < limit) {
        // With a limit of 5000, a full first read of 4096 bytes leaves 904 to ask for. A read
        // error ends the loop just as the end of the data does, and what came before is returned.
        ssize_t r = read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// Guards the table alone and is released before a request starts, so a slow device does not hold
// up the others.
std::mutex dev_mu;
// Ownership is shared so that a thread inside a request keeps its device object alive when
// hw_close takes the entry out.
std::map<int, std::shared_ptr<hw_device>> devices;

std::shared_ptr<hw_device> find_device(int fd)
{
    std::lock_guard lk(dev_mu);
    auto it = devices.find(fd);
    return it == devices.end() ? nullptr : it->second;
}

}  // namespace

const std::string& hw_root()
{
    std::lock_guard lk(root_mu);
    if (!root_known) {
        root_dir = read_root();
        root_known = true;
    }
    return root_dir;
}

// Only later path lookups see the new root; devices already open stay as they are.
void hw_reset_root()
{
    std::lock_guard lk(root_mu);
    root_known = false;
}

// With root "/srv/hw", both "/dev/x" and "dev/x" give "/srv/hw/dev/x". With root "/" the path
// comes back unchanged, so a relative one counts from the working directory.
std::string hw_path(std::string_view path)
{
    const std::string& root = hw_root();
    if (root == "/")
        return std::string(path);
    std::string out = root;
    if (path.empty() || path.front() != '/')
        out += '/';
    out += path;
    return out;
}

// Returns the descriptor, or -1 with errno set and nothing left open. stat follows links, so a
// link to a node counts as the node. The device enters the table only at the end, once it is fully
// open. A path that is neither a device node nor a socket gives ENODEV.
int hw_open(std::string_view path, int flags)
{
    std::string p = hw_path(path);
    struct stat st;
    if (stat(p.c_str(), &st) < 0)
        return -1;
    std::shared_ptr<hw_device> dev;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        int fd = open(p.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return -1;
        dev = std::make_shared<hw_real_device>();
        dev->fd = fd;
    } else if (S_ISSOCK(st.st_mode)) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // The terminating zero must fit too: Linux has 108 bytes in sun_path, so 107 characters
        // pass and 108 do not.
        if (p.size() >= sizeof sa.sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
            // A node whose server is gone behaves like a node without a driver.
            int e = errno;
            close(fd);
            errno = e == ECONNREFUSED ? ENXIO : e;
            return -1;
        }
        // A machine that stops answering must not hang its caller for ever.
        timeval tv{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        auto e = std::make_shared<hw_emulated_device>();
        e->name = std::string(path);
        e->fd = fd;
        // The machine may refuse the open as a driver would (a tape drive in use: EBUSY).
        if (e->open_node(flags) < 0) {
            // Keeps the errno that open_node set, which close could replace.
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        dev = e;
    } else {
        errno = ENODEV;
        return -1;
    }
    std::lock_guard lk(dev_mu);
    // hw_close removes an entry before it closes the descriptor, so a number the kernel hands out
    // again has no old entry here.
    devices[dev->fd] = dev;
    return dev->fd;
}

// The entry goes first, so later lookups fail with EBADF; then the device's mutex makes the close
// wait for a request in progress. In the other order, a new hw_open could get the same number and
// lose its fresh entry to this call.
int hw_close(int fd)
{
    std::shared_ptr<hw_device> dev;
    {
        std::lock_guard lk(dev_mu);
        auto it = devices.find(fd);
        if (it == devices.end()) {
            errno = EBADF;
            return -1;
        }
        dev = it->second;
        devices.erase(it);
    }
    std::lock_guard lk(dev->mu);
    return close(dev->fd);
}

bool hw_is_emulated(int fd)
{
    // An unknown descriptor gives false, the same answer as a real device.
    auto dev = find_device(fd);
    return dev && dynamic_cast<hw_emulated_device*>(dev.get()) != nullptr;
}

int hw_request(int fd, unsigned long code, std::span<uint8_t> block, std::span<const hw_buf> bufs)
{
    // Comes before the lookup, so bad buffers give EINVAL even on an unknown descriptor, and no
    // backend sees them.
    if (!bufs_valid(block, bufs)) {
        errno = EINVAL;
        return -1;
    }
    auto dev = find_device(fd);
    if (!dev) {
        errno = EBADF;
        return -1;
    }
    std::lock_guard lk(dev->mu);
    return dev->request(code, block, bufs);
}

int hw_request(int fd, unsigned long code, std::span<uint8_t> block, std::span<uint8_t> data,
               uint32_t addr_offset)
{
    // Parent 0 puts the address field of the single buffer into the block.
    hw_buf b{data, 0, addr_offset};
    return hw_request(fd, code, block, std::span<const hw_buf>(&b, 1));
}

int hw_request_value(int fd, unsigned long code, unsigned long value)
{
    auto dev = find_device(fd);
    if (!dev) {
        errno = EBADF;
        return -1;
    }
    std::lock_guard lk(dev->mu);
    return dev->request_value(code, value);
}

// The area stays mapped after hw_close; it ends with hw_unmap_shared, given the same address and
// length.
void* hw_map_shared(int fd, uint64_t offset, size_t length)
{
    auto dev = find_device(fd);
    if (!dev || length == 0) {
        // An unknown descriptor wins over a zero length: EBADF, then EINVAL.
        errno = dev ? EINVAL : EBADF;
        return nullptr;
    }
    std::lock_guard lk(dev->mu);
    return dev->map(offset, length);
}

int hw_unmap_shared(void* addr, size_t length)
{
    return munmap(addr, length);
}

FILE* hw_fopen(std::string_view path, const char* mode)
{
    return std::fopen(hw_path(path).c_str(), mode);
}

// The descriptor is not entered in devices, so it is closed with close; hw_close would answer
// EBADF.
int hw_open_file(std::string_view path, int flags)
{
    return open(hw_path(path).c_str(), flags | O_CLOEXEC);
}

bool hw_access(std::string_view path, int mode)
{
    // access tests with the real user and group ids, not the effective ones.
    return access(hw_path(path).c_str(), mode) == 0;
}

// None means the open failed; an empty file gives an empty string. A longer file is cut at limit
// without any sign to the caller. It is read to its end rather than by its size, since files under
// /proc commonly report a size of 0.
std::optional<std::string> hw_read_file(std::string_view path, size_t limit)
{
    int fd = hw_open_file(path, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    std::string out = read_all(fd, limit);
    close(fd);
    return out;
}

// True only when out was filled completely. A file that ends early gives false, with the bytes
// read so far left in out. An empty out only needs the file to open.
bool hw_read_at(std::string_view path, uint64_t offset, std::span<uint8_t> out)
{
    int fd = hw_open_file(path, O_RDONLY);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < out.size()) {
        // A short read goes on where it stopped: for 64 bytes at offset 256, after 40 have come
        // the next call asks for 24 at 296.
        ssize_t r = pread(fd, out.data() + done, out.size() - done,
                          static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    close(fd);
    return done == out.size();
}

std::optional<std::vector<std::string>> hw_read_dir(std::string_view path)
{
    DIR* d = opendir(hw_path(path).c_str());
    if (!d)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.emplace_back(e->d_name);
    }
    closedir(d);
    // readdir gives no fixed order. The sort compares bytes, so "sda10" comes before "sda2".
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> hw_lspci_argv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/lspci"};
    if (hw_root() != "/") {
        // Makes lspci read the device list below the root instead of the host's: -A picks the
        // access method and -O sets its directory.
        argv.insert(argv.end(), {"-A", "linux-proc", "-O", "proc.path=" + hw_path("/proc/bus/pci")});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

namespace {

// Runs argv (absolute path first, no shell) with standard input /dev/null and returns its
// standard output (with standard error too when merge_stderr), or none when it could not be
// run, or when it failed and must_succeed.
std::optional<std::string> run_capture(const std::vector<std::string>& argv_s, bool merge_stderr, bool must_succeed)
{
    // These pointers borrow the strings of argv_s, which stay unchanged until the program has
    // started.
    std::vector<const char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    piped_child child;
    int rc = spawn_piped(argv[0], argv.data(), merge_stderr, true, &child);
    if (rc == SPAWN_NO_PIPE)
        return std::nullopt;
    if (rc != 0) {
        // A positive rc is the errno of the exec itself; a failed fork gives a negative code and
        // leaves its reason in errno.
        log_printf(stderr, "hw: cannot run %s: %s\n", argv[0], std::strerror(rc > 0 ? rc : errno));
        return std::nullopt;
    }
    // Read before waiting: a child with more output than the pipe holds would block in its write
    // and not end. At most 16777216 bytes are kept; the close then makes a further write fail
    // rather than block.
    std::string out = read_all(child.out, 16 << 20);
    close(child.out);
    int st = wait_child(child.pid);
    // A program killed by a signal has no exit status and counts as failed too.
    if (must_succeed && (!WIFEXITED(st) || WEXITSTATUS(st) != 0))
        return std::nullopt;
    return out;
}

}  // namespace

// Gives nothing when lspci exits with an error, even if it wrote some output; its error messages
// go to this process's standard error.
std::optional<std::string> hw_lspci(const std::vector<std::string>& args)
{
    return run_capture(hw_lspci_argv(args), false, true);
}

// The exit status is ignored and standard error is merged in, so after a bad option the caller
// gets uname's error text as the result.
std::optional<std::string> hw_uname(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/bin/uname"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_capture(argv, true, false);
}
