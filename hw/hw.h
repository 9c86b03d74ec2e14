// The one hardware seam. Every device node, device request, /proc and /sys read, /dev/mem read
// and lspci run of the system goes through here, so that the same agent code drives a real
// machine or the emulated one served by vxa-hwsim.
//
// Hardware root: every hardware path ("/proc/devices", "/dev/nciss/c0d0", "/dev/mem") is
// resolved under the directory named by the environment variable VXA_HW_ROOT, "/" when it is
// unset or empty. Nothing else in the system reads that variable.
//
// Devices: hw_open() looks at what the resolved node is.
//  - A character or block device is a real device: requests are real ioctls.
//  - A Unix socket is an emulated device: hw_open() connects to it, asks the machine whether
//    the node opens (it may refuse with an errno, EBUSY for a tape in use, say), and each
//    request then travels over the connection to the device model behind it. A connection
//    that breaks off mid-exchange stays broken: every later request fails with EIO.
//  - Anything else (a missing node, a plain file) does not open, as on a real machine.
// The result of hw_open() is an ordinary descriptor number (the device's or the socket's), so
// callers store and compare it like the descriptors of open(2); it must be released with
// hw_close().
//
// How a request works. A request is a request code (the ioctl number), a request block and
// up to HW_MAX_BUFS data buffers, all kept apart by the caller:
//  - the block is what the ioctl's argument points to;
//  - each data buffer names the buffer that holds its 32-bit address field (the block, index
//    0, or an earlier data buffer, so a block may point at a request that points at data) and
//    that field's byte offset there.
// Real device: each data buffer is copied into memory mapped below 4 GiB (MAP_32BIT), its
// address is written into its field, the ioctl runs on the block, and the buffers are copied
// back; so a 32-bit address field is always truthful and never a truncated pointer.
// Emulated device: the code, the block and the buffers go over the socket as separate byte
// strings (address fields are sent as 0: the model never sees a pointer); the model's result,
// errno, block and buffers come back and are copied over the caller's. Sizes never change.
// On both backends the address fields read 0 once the request is done.
// Requests whose data travels inside the block (SCSI_IOCTL_SEND_COMMAND, HDIO_GET_IDENTITY)
// simply pass no data buffer. A request whose argument is a plain value, not an address,
// uses hw_request_value().
//
// Shared memory: hw_map_shared(fd, offset, length) maps a region of the device. A real device
// is mmap()ed at that offset; an emulated device answers with a memory descriptor passed over
// the socket (SCM_RIGHTS), which the seam maps. Both sides then share the same pages.
//
// Wire form between the seam and vxa-hwsim (all words little-endian):
//   request: u32 total length of what follows, u32 kind (1 request, 2 value request, 3 map,
//            4 open: sent once by hw_open(), value = the open flags),
//            u64 code or offset, u64 value or length, u32 buffer count n,
//            n x {u32 length, i32 parent, u32 address offset}, then the n buffers' bytes
//            (buffer 0 is the block).
//   reply:   u32 total length of what follows, i32 result, i32 errno, u32 buffer count n,
//            n x u32 length, then the buffers' bytes; for a map the memory descriptor rides on
//            the reply as SCM_RIGHTS and the one buffer holds a u64 offset into it.
// hw/wire.h holds these layouts for both sides.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr int HW_MAX_BUFS = 4;

// The hardware root as configured ("/" by default), without a trailing slash unless it is "/".
const std::string& hw_root();
// Re-reads VXA_HW_ROOT; for tests that change it within one process.
void hw_reset_root();
// A hardware path resolved under the root: hw_path("/proc/devices") is
// "<root>/proc/devices", or "/proc/devices" itself when the root is "/".
std::string hw_path(std::string_view path);

// ---- devices -----------------------------------------------------------------------------

// Opens a device node (flags as for open(2): O_RDONLY, O_RDWR). Returns a descriptor, or -1
// with errno set (ENOENT for a missing node, ENODEV for a node that is no device).
int hw_open(std::string_view path, int flags);
// Closes what hw_open() opened; 0 or -1.
int hw_close(int fd);
// True when fd came from hw_open() and is an emulated device.
bool hw_is_emulated(int fd);

// One data buffer of a request: its bytes, the buffer that holds its address (0 the block,
// k the k-th data buffer, counted from 1), and the offset of that 32-bit field there.
struct hw_buf {
    std::span<uint8_t> bytes;
    int parent = 0;
    uint32_t addr_offset = 0;
};

// Issues a request: returns the driver's result (0 when it ran the request; -1 with errno, or
// another value, when it did not). -1 with EBADF for an fd that hw_open() did not give, EINVAL
// for a malformed buffer list.
int hw_request(int fd, unsigned long code, std::span<uint8_t> block,
               std::span<const hw_buf> bufs = {});
// The common case: one data buffer whose 32-bit address lives at addr_offset in the block.
int hw_request(int fd, unsigned long code, std::span<uint8_t> block, std::span<uint8_t> data,
               uint32_t addr_offset);
// A request whose argument is the value itself, not an address.
int hw_request_value(int fd, unsigned long code, unsigned long value);

// Maps length bytes of the device's shared memory at offset; nullptr on failure. Release
// with hw_unmap_shared().
void* hw_map_shared(int fd, uint64_t offset, size_t length);
int hw_unmap_shared(void* addr, size_t length);

// ---- files -------------------------------------------------------------------------------

// fopen() of a hardware file (a /proc text, say); nullptr with errno on failure.
FILE* hw_fopen(std::string_view path, const char* mode);
// open(2) of a hardware file that is not a device (a /proc file, /dev/mem).
int hw_open_file(std::string_view path, int flags);
// True when the hardware path exists and can be opened with the given access (R_OK etc.).
bool hw_access(std::string_view path, int mode);
// The whole file, or none when it cannot be read. limit guards against endless files.
std::optional<std::string> hw_read_file(std::string_view path, size_t limit = 1 << 20);
// Reads exactly out.size() bytes at offset (from /dev/mem, say); false on a short read.
bool hw_read_at(std::string_view path, uint64_t offset, std::span<uint8_t> out);
// The names in a directory, "." and ".." left out, sorted; none when it cannot be read.
std::optional<std::vector<std::string>> hw_read_dir(std::string_view path);

// ---- lspci -------------------------------------------------------------------------------

// Runs /usr/bin/lspci with args (no shell). Under another root it reads that root's
// proc/bus/pci. Returns its standard output, or none when it could not be run or failed.
std::optional<std::string> hw_lspci(const std::vector<std::string>& args);
// The argument vector hw_lspci() runs, program first; for tests and diagnostics.
std::vector<std::string> hw_lspci_argv(const std::vector<std::string>& args);

// ---- uname -------------------------------------------------------------------------------

// Runs /bin/uname with args (no shell) and returns what it wrote on standard output and
// standard error together, whatever its exit status; none when it could not be run.
std::optional<std::string> hw_uname(const std::vector<std::string>& args);
