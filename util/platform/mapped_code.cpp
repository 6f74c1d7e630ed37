#include "util/platform/mapped_code.hpp"

#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace wendro::platform {

namespace {

std::uintptr_t round_down(std::uintptr_t a, std::uintptr_t page) { return a & ~(page - 1); }
std::uintptr_t round_up(std::uintptr_t a, std::uintptr_t page) { return round_down(a + page - 1, page); }

// Whether the loader writes into the object's code (text relocations): its code pages are then
// copies of its own, not the file's.
bool relocates_code(std::span<const ElfW(Phdr)> headers, std::uintptr_t base) {
  for (const auto& h : headers) {
    if (h.p_type != PT_DYNAMIC) continue;
    for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(base + h.p_vaddr); d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_TEXTREL) return true;
      if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

struct Walk {
  std::uintptr_t page_size = 0;
  std::uintptr_t vdso = 0;
  bool release = false;
  std::vector<AddressRange> ranges;
  std::size_t released = 0;
};

int walk_object(dl_phdr_info* info, std::size_t, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  const std::span<const ElfW(Phdr)> headers(info->dlpi_phdr, info->dlpi_phnum);
  // The vDSO's program headers follow its ELF header, which the kernel names.
  const auto headers_at = reinterpret_cast<std::uintptr_t>(info->dlpi_phdr);
  if (walk.vdso != 0 && headers_at >= walk.vdso && headers_at < walk.vdso + walk.page_size) return 0;
  if (relocates_code(headers, info->dlpi_addr)) return 0;
  for (const auto& range : read_only_pages(headers, info->dlpi_addr, walk.page_size)) {
    if (!walk.release) {
      walk.ranges.push_back(range);
    } else if (::madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_DONTNEED) == 0) {
      walk.released += range.end - range.begin;
    }
  }
  return 0;
}

}  // namespace

std::vector<AddressRange> read_only_pages(std::span<const ElfW(Phdr)> headers, std::uintptr_t base,
                                          std::uintptr_t page_size) {
  // Every page that holds a byte the loader may write, rounded outwards.
  std::vector<AddressRange> written;
  for (const auto& h : headers) {
    const bool writable_load = h.p_type == PT_LOAD && (h.p_flags & PF_W) != 0;
    if ((writable_load || h.p_type == PT_GNU_RELRO) && h.p_memsz > 0)
      written.push_back({round_down(base + h.p_vaddr, page_size), round_up(base + h.p_vaddr + h.p_memsz, page_size)});
  }
  std::vector<AddressRange> out;
  for (const auto& h : headers) {
    if (h.p_type != PT_LOAD || (h.p_flags & PF_W) != 0) continue;
    // Only the file's bytes: past p_filesz the loader maps zeroed memory of its own.
    const auto size = std::min(h.p_memsz, h.p_filesz);
    // Rounded inwards: a page this segment shares with another is left alone.
    std::vector<AddressRange> pieces{{round_up(base + h.p_vaddr, page_size), round_down(base + h.p_vaddr + size, page_size)}};
    for (const auto& w : written) {
      std::vector<AddressRange> kept;
      for (const auto& p : pieces) {
        if (w.end <= p.begin || w.begin >= p.end) {
          kept.push_back(p);
          continue;
        }
        if (p.begin < w.begin) kept.push_back({p.begin, w.begin});
        if (w.end < p.end) kept.push_back({w.end, p.end});
      }
      pieces = std::move(kept);
    }
    for (const auto& p : pieces)
      if (p.begin < p.end) out.push_back(p);
  }
  return out;
}

std::vector<AddressRange> releasable_read_only_pages() {
  Walk walk{.page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)),
            .vdso = static_cast<std::uintptr_t>(::getauxval(AT_SYSINFO_EHDR))};
  // The loader's lock is held through the walk: no object comes or goes meanwhile.
  ::dl_iterate_phdr(&walk_object, &walk);
  return std::move(walk.ranges);
}

std::size_t release_pages(std::span<const AddressRange> ranges) noexcept {
  std::size_t released = 0;
  for (const auto& range : ranges) {
    if (::madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_DONTNEED) == 0)
      released += range.end - range.begin;
  }
  return released;
}

std::size_t release_read_only_pages() {
  Walk walk{.page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)),
            .vdso = static_cast<std::uintptr_t>(::getauxval(AT_SYSINFO_EHDR)),
            .release = true};
  // Released under the loader's lock: no object is unmapped (and its addresses reused) meanwhile.
  ::dl_iterate_phdr(&walk_object, &walk);
  return walk.released;
}

}  // namespace wendro::platform
