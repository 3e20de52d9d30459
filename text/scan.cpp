// Which form of each vector scan the process runs (scan.h): the AVX2 form where the processor
// has AVX2, else the SSE2 form. Each pair below is one function in two versions; the compiler
// makes the resolver that picks one, and the C library's start-up runs it once (an IRELATIVE
// relocation in the static binary), before main.
#include "scan.h"

#if ENVLIST_VECTOR_SCANS
namespace text {

[[gnu::target("default")]] const char* widen_ascii(const char* p, Unit*& out, const Unit* limit)
{
    return sse2::widen_ascii(p, out, limit);
}
[[gnu::target("avx2")]] const char* widen_ascii(const char* p, Unit*& out, const Unit* limit)
{
    return avx2::widen_ascii(p, out, limit);
}

[[gnu::target("default")]] const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    return sse2::narrow_ascii(p, out, room);
}
[[gnu::target("avx2")]] const Unit* narrow_ascii(const Unit* p, char*& out, std::size_t room)
{
    return avx2::narrow_ascii(p, out, room);
}

[[gnu::target("default")]] std::size_t wide_length(const Unit* text)
{
    return sse2::wide_length(text);
}
[[gnu::target("avx2")]] std::size_t wide_length(const Unit* text)
{
    return avx2::wide_length(text);
}

[[gnu::target("default")]] const char* widen_multibyte(const char* p, Unit*& out, const Unit* limit)
{
    return sse2::widen_multibyte(p, out, limit);
}
[[gnu::target("avx2")]] const char* widen_multibyte(const char* p, Unit*& out, const Unit* limit)
{
    return avx2::widen_multibyte(p, out, limit);
}

[[gnu::target("default")]] const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room)
{
    return sse2::narrow_multibyte(p, out, room);
}
[[gnu::target("avx2")]] const Unit* narrow_multibyte(const Unit* p, char*& out, std::size_t room)
{
    return avx2::narrow_multibyte(p, out, room);
}

}  // namespace text
#endif
