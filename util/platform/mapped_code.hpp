#pragma once
// Letting go of the program's code pages once they have served. The loader maps the program and
// each library from their files; a page touched once (the daemon's start runs a great deal of
// code it never runs again: migrations, the wiring of every service, each file's static set-up)
// stays in the process's page tables, and the kernel maps the neighbours of every touched page
// with it. An idle daemon so counted tens of MiB of resident code it had no use for.
//
// The release drops this process's page-table entries for the non-writable segments of every
// loaded object: code and read-only data, which are the files' own bytes. The pages stay in the
// page cache, so the next use maps them again from memory (a minor fault), and nothing written
// is ever dropped: segments the loader writes (relocations, including those it then makes
// read-only) and objects relocated in their code are left as they are.

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wendro::platform {

struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;  // one past the last byte
  bool operator==(const AddressRange&) const = default;
};

// The whole pages of an object's non-writable loaded segments (loaded at `base`) that share no
// page with a writable segment or with the part the loader makes read-only after relocating
// it, in the order of the program headers.
std::vector<AddressRange> read_only_pages(std::span<const ElfW(Phdr)> headers, std::uintptr_t base,
                                          std::uintptr_t page_size);

// Drops the page-table entries of `read_only_pages` of every object loaded in this process but
// the kernel's own (the vDSO) and those whose code the loader relocates. Returns the bytes
// released. Safe while other threads run that code: they map it again as they reach it.
std::size_t release_read_only_pages();

// The two halves of the release, for a program that loads and unloads no object after its start
// (the ranges stay valid only until then): the ranges `release_read_only_pages` drops, and
// dropping given ranges, which allocates nothing and so may run on a thread that must not touch
// the heap. Returns the bytes released.
std::vector<AddressRange> releasable_read_only_pages();
std::size_t release_pages(std::span<const AddressRange> ranges) noexcept;

}  // namespace wendro::platform
