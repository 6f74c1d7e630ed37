// Name resolution, left out of the wholly static terminal holder. The holder resolves no names:
// it speaks over a local socket only. Asio's socket operations, which it needs, come in one
// compiled file with Asio's resolver, which calls the C library's getaddrinfo; in a static link
// that brings in the C library's resolver, which loads the system's name-service modules at run
// time (and the linker warns about it). These definitions take its place in the holder alone:
// a look-up fails at once, and nothing of the C library's resolver is linked.
#include <netdb.h>

extern "C" int getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo** result) {
  if (result) *result = nullptr;
  return EAI_FAIL;
}

extern "C" void freeaddrinfo(struct addrinfo*) {}
