/*
 * Implements a growable, zero-terminated text buffer that can start in storage supplied by its
 * owner and moves to the heap when the text outgrows it. Constructors and assignments lead to
 * assign, which clears and appends or, for a heap source being moved, takes over the buffer.
 * Functions that add text first secure room through make_room_for or reserve, then store the
 * characters, m_length and the terminator. m_on_heap alone decides whether m_buffer is freed, and
 * release_to_inline leads back to the inline storage or the shared empty text. Pointers and views
 * into the buffer can become invalid with a call that changes the string.
 */
#include "common/SmallString.h"

#include <emmintrin.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/Assertions.h"

namespace {
// Shared by strings that have no storage of their own, so m_buffer can be read as a C string even
// then. Such strings have m_buffer_size 0, which makes the appending functions allocate before
// they store text.
char s_empty_text[1] = {0};

// Position for insert, substr and erase: a negative offset counts from the end.
u32 ResolveOffset(s32 offset, u32 length) {
    // Widened to 64 bits so that a large negative offset clamps to 0 instead of wrapping. For
    // length 10, offset -2 gives 8, -20 gives 0 and 15 gives 10.
    if (offset < 0) return static_cast<u32>(std::max<s64>(static_cast<s64>(length) + offset, 0));
    return std::min(static_cast<u32>(offset), length);
}

// A negative count is taken from the whole length, not from the part behind the offset: with
// length 10, position 2 and count -3, wanted is 7, which fits the 8 available. A count that is too
// large is cut to what is available.
u32 ResolveCount(s32 count, u32 length, u32 available) {
    const u32 wanted = count < 0 ? static_cast<u32>(std::max<s64>(static_cast<s64>(length) + count, 0))
                                 : static_cast<u32>(count);
    return std::min(wanted, available);
}
}  // namespace

SmallStringBase::SmallStringBase() : m_buffer(s_empty_text) {}

// The caller keeps ownership of inline_buffer, which must outlive its use here. inline_size counts
// the terminator and must be at least 1: 64 bytes hold 63 characters before the heap is needed.
SmallStringBase::SmallStringBase(char* inline_buffer, u32 inline_size)
    : m_buffer(inline_buffer), m_buffer_size(inline_size), m_inline_buffer(inline_buffer), m_inline_size(inline_size) {
    m_buffer[0] = 0;
}

SmallStringBase::SmallStringBase(const char* str) : SmallStringBase() {
    assign(str);
}

SmallStringBase::SmallStringBase(const char* str, u32 length) : SmallStringBase() {
    assign(str, length);
}

SmallStringBase::SmallStringBase(const SmallStringBase& copy) : SmallStringBase() {
    assign(copy.m_buffer, copy.m_length);
}

// Starts out empty so that assign finds valid members and has no old heap buffer to free.
SmallStringBase::SmallStringBase(SmallStringBase&& move) : SmallStringBase() {
    assign(std::move(move));
}

SmallStringBase::SmallStringBase(const std::string& str) : SmallStringBase() {
    assign(str);
}

SmallStringBase::SmallStringBase(const std::string_view sv) : SmallStringBase() {
    assign(sv);
}

SmallStringBase::~SmallStringBase() {
    if (m_on_heap) std::free(m_buffer);
}

// Drops the text as well as the heap buffer. The inline pointer and size are remembered separately
// from m_buffer, so the string can return to them after any time on the heap.
void SmallStringBase::release_to_inline() {
    if (m_on_heap) std::free(m_buffer);
    m_on_heap = false;
    m_length = 0;
    if (m_inline_buffer) {
        m_buffer = m_inline_buffer;
        m_buffer_size = m_inline_size;
        m_buffer[0] = 0;
    } else {
        m_buffer = s_empty_text;
        m_buffer_size = 0;
    }
}

// Ensures room for new_reserve characters plus the terminator, and keeps the text. It does not
// shrink the buffer.
void SmallStringBase::reserve(u32 new_reserve) {
    const u32 new_size = new_reserve + 1;
    if (m_buffer_size >= new_size) return;
    if (m_on_heap) {
        char* new_ptr = static_cast<char*>(std::realloc(m_buffer, new_size));
        if (!new_ptr) zvOnAssertFail(__FILE__, __LINE__, "void SmallStringBase::reserve(u32)", "Memory allocation failed.");
        m_buffer = new_ptr;
    } else {
        // Inline storage and the shared empty text did not come from malloc, so they cannot be
        // passed to realloc; the text is copied out and the old storage is left as it is.
        char* new_ptr = static_cast<char*>(std::malloc(new_size));
        if (!new_ptr) zvOnAssertFail(__FILE__, __LINE__, "void SmallStringBase::reserve(u32)", "Memory allocation failed.");
        if (m_length > 0) std::memcpy(new_ptr, m_buffer, m_length);
        new_ptr[m_length] = 0;
        m_buffer = new_ptr;
        m_on_heap = true;
    }
    m_buffer_size = new_reserve;
}

void SmallStringBase::make_room_for(u32 space) {
    const u32 required_size = m_length + space + 1;
    if (m_buffer_size >= required_size) return;
    // At least doubles the size so that repeated appends do not reallocate each time. With size
    // 64, length 60 and space 10, 71 bytes are required and 128 are reserved.
    reserve(std::max(required_size, m_buffer_size * 2));
}

void SmallStringBase::shrink_to_fit() {
    const u32 required_size = m_length + 1;
    if (!m_on_heap || required_size == m_buffer_size) return;
    // An empty string needs no heap block, so it goes back to its starting storage.
    if (m_length == 0) {
        release_to_inline();
        return;
    }
    char* new_ptr = static_cast<char*>(std::realloc(m_buffer, required_size));
    if (!new_ptr) zvOnAssertFail(__FILE__, __LINE__, "void SmallStringBase::shrink_to_fit()", "Memory allocation failed.");
    m_buffer = new_ptr;
    m_buffer_size = required_size;
}

void SmallStringBase::append(char c) {
    // Checks for two slots, the character and its terminator.
    if (m_length + 1 >= m_buffer_size) [[unlikely]]
        reserve(std::max(m_length + 2, m_buffer_size * 2));
    m_buffer[m_length++] = c;
    m_buffer[m_length] = 0;
}

void SmallStringBase::append(const char* str) {
    append(str, static_cast<u32>(std::strlen(str)));
}

void SmallStringBase::append(const char* str, u32 length) {
    // Returning early also means an empty view with a null data pointer does not reach memcpy.
    if (length == 0) return;
    make_room_for(length);
    std::memcpy(m_buffer + m_length, str, length);
    m_length += length;
    m_buffer[m_length] = 0;
}

void SmallStringBase::prepend(char c) {
    prepend(&c, 1);
}

void SmallStringBase::prepend(const char* str) {
    prepend(str, static_cast<u32>(std::strlen(str)));
}

void SmallStringBase::prepend(const char* str, u32 length) {
    if (length == 0) return;
    make_room_for(length);
    // The old and new places of the text overlap, hence memmove, and the shift has to come before
    // the new text is written over the front. The terminator is not part of the shift and is set
    // again at the end.
    std::memmove(m_buffer + length, m_buffer, m_length);
    std::memcpy(m_buffer, str, length);
    m_length += length;
    m_buffer[m_length] = 0;
}

void SmallStringBase::insert(s32 offset, const char* str) {
    insert(offset, str, static_cast<u32>(std::strlen(str)));
}

void SmallStringBase::insert(s32 offset, const char* str, u32 length) {
    if (length == 0) return;
    make_room_for(length);
    // Resolved against the length before the insertion: offset -1 in "abcd" gives position 3, so
    // inserting "X" yields "abcXd". An offset at or past the end appends.
    const u32 position = ResolveOffset(offset, m_length);
    std::memmove(m_buffer + position + length, m_buffer + position, m_length - position);
    std::memcpy(m_buffer + position, str, length);
    m_length += length;
    m_buffer[m_length] = 0;
}

namespace {
// Formats into a 1024-byte stack buffer, doubling a heap buffer until the text fits with room to
// spare; calls `use` with the text.
template <typename Use>
void FormatPrintf(const char* format, va_list ap, Use&& use) {
    char stack_buffer[1024];
    char* buffer = stack_buffer;
    size_t size = sizeof(stack_buffer);
    char* heap_buffer = nullptr;
    for (;;) {
        va_list ap_copy;
        // vsnprintf uses up the list it is given, so each attempt needs a fresh copy of ap.
        va_copy(ap_copy, ap);
        const int written = std::vsnprintf(buffer, size, format, ap_copy);
        va_end(ap_copy);
        // Requires one spare byte beyond the terminator: 1022 characters are accepted from the
        // stack buffer, while 1023 go on to a 2048-byte heap buffer.
        if (written >= 0 && static_cast<size_t>(written) < size - 1) {
            use(buffer, static_cast<u32>(written));
            break;
        }
        size *= 2;
        char* grown = static_cast<char*>(std::realloc(heap_buffer, size));
        if (!grown) {
            std::free(heap_buffer);
            zvOnAssertFail(__FILE__, __LINE__, "void SmallStringBase::append_vsprintf(const char*, va_list)",
                           "Memory allocation failed.");
        }
        heap_buffer = buffer = grown;
    }
    std::free(heap_buffer);
}
}  // namespace

void SmallStringBase::append_sprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    append_vsprintf(format, ap);
    va_end(ap);
}

void SmallStringBase::append_vsprintf(const char* format, va_list ap) {
    FormatPrintf(format, ap, [this](const char* text, u32 length) { append(text, length); });
}

void SmallStringBase::prepend_sprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    prepend_vsprintf(format, ap);
    va_end(ap);
}

void SmallStringBase::prepend_vsprintf(const char* format, va_list ap) {
    FormatPrintf(format, ap, [this](const char* text, u32 length) { prepend(text, length); });
}

void SmallStringBase::sprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsprintf(format, ap);
    va_end(ap);
}

void SmallStringBase::vsprintf(const char* format, va_list ap) {
    // The old text is dropped before formatting, so arguments must not point into this string.
    clear();
    append_vsprintf(format, ap);
}

void SmallStringBase::vformat(fmt::string_view fmt, fmt::format_args args) {
    clear();
    append_vformat(fmt, args);
}

// Formats straight into the free room; only a text that does not fit grows the buffer and is
// formatted a second time, so a line that fits costs one pass and no copy.
void SmallStringBase::append_vformat(fmt::string_view fmt, fmt::format_args args) {
    // Leaves a byte for the terminator: size 64 and length 10 give room 53. The comparison keeps
    // the unsigned subtraction from wrapping when m_buffer_size is 0.
    const u32 room = m_buffer_size > m_length + 1 ? m_buffer_size - m_length - 1 : 0;
    const auto result = fmt::vformat_to_n(m_buffer + m_length, room, fmt, args);
    // result.size is the length of the complete text, even when only the first room characters
    // were written.
    const u32 size = static_cast<u32>(result.size);
    if (size == 0) return;
    if (size > room) {
        // The cut-off attempt lies beyond m_length, so growing the buffer may discard it.
        make_room_for(size);
        fmt::vformat_to(m_buffer + m_length, fmt, args);
    }
    m_length += size;
    m_buffer[m_length] = 0;
}

void SmallStringBase::append_hex(const void* data, size_t len) {
    if (len == 0) return;
    // Four characters a byte cover two digits and the separator. Bytes 0x0A and 0xFF produce "0A,
    // FF", which uses 6 of the 8 reserved.
    make_room_for(static_cast<u32>(len) * 4);
    const u8* bytes = static_cast<const u8*>(data);
    append_format("{:02X}", bytes[0]);
    for (size_t i = 1; i < len; i++) append_format(", {:02X}", bytes[i]);
}

void SmallStringBase::assign(const char* str) {
    assign(str, static_cast<u32>(std::strlen(str)));
}

void SmallStringBase::assign(const char* str, u32 length) {
    clear();
    append(str, length);
}

void SmallStringBase::assign(const std::string& copy) {
    assign(copy.data(), static_cast<u32>(copy.length()));
}

void SmallStringBase::assign(const std::string_view copy) {
    assign(copy.data(), static_cast<u32>(copy.length()));
}

void SmallStringBase::assign(const SmallStringBase& copy) {
    // Without this check, clear would damage the text before append could copy it.
    if (&copy == this) return;
    assign(copy.m_buffer, copy.m_length);
}

void SmallStringBase::assign(SmallStringBase&& move) {
    if (&move == this) return;
    // A heap buffer changes hands without a copy. Inline text has to be copied, because that
    // storage belongs to the source.
    if (move.m_on_heap) {
        if (m_on_heap) std::free(m_buffer);
        m_buffer = move.m_buffer;
        m_buffer_size = move.m_buffer_size;
        m_length = move.m_length;
        m_on_heap = true;
        // The source returns to its own storage (or the empty text) instead of keeping no buffer.
        move.m_on_heap = false;
        // The flag must already be false here, or release_to_inline would free the buffer this
        // string has just taken over.
        move.release_to_inline();
    } else {
        assign(move.m_buffer, move.m_length);
    }
}

void SmallStringBase::clear() {
    m_length = 0;
    terminate_at(0);
}

// For use after the buffer has been written directly; the text must be zero-terminated within the
// buffer, as strlen finds the new length.
void SmallStringBase::update_size() {
    m_length = m_buffer_size ? static_cast<u32>(std::strlen(m_buffer)) : 0;
}

std::string_view SmallStringBase::view() const {
    // An empty string yields a default view, whose data() is null, so callers must go by the
    // length.
    return m_length == 0 ? std::string_view() : std::string_view(m_buffer, m_length);
}

bool SmallStringBase::equals(const char* str) const {
    if (m_length == 0) return str[0] == 0;
    return std::strcmp(m_buffer, str) == 0;
}

bool SmallStringBase::equals(const SmallStringBase& str) const {
    return m_length == str.m_length && (m_length == 0 || std::strcmp(m_buffer, str.m_buffer) == 0);
}

bool SmallStringBase::equals(const std::string_view str) const {
    // A view need not be zero-terminated, so the lengths are compared first and memcmp reads
    // exactly that many bytes.
    return m_length == str.length() && (m_length == 0 || std::memcmp(m_buffer, str.data(), m_length) == 0);
}

bool SmallStringBase::equals(const std::string& str) const {
    return equals(std::string_view(str));
}

bool SmallStringBase::iequals(const char* str) const {
    if (m_length == 0) return str[0] == 0;
    return strcasecmp(m_buffer, str) == 0;
}

bool SmallStringBase::iequals(const SmallStringBase& str) const {
    return m_length == str.m_length && (m_length == 0 || strcasecmp(m_buffer, str.m_buffer) == 0);
}

bool SmallStringBase::iequals(const std::string_view str) const {
    return m_length == str.length() && (m_length == 0 || strncasecmp(m_buffer, str.data(), m_length) == 0);
}

bool SmallStringBase::iequals(const std::string& str) const {
    return iequals(std::string_view(str));
}

namespace {
template <typename Cmp>
int CompareTexts(const char* a, u32 a_length, const char* b, u32 b_length, Cmp cmp) {
    // Empty texts are settled first, which keeps a null pointer from an empty view away from cmp.
    if (a_length == 0) return b_length == 0 ? 0 : -1;
    if (b_length == 0) return 1;
    // Compares the common length, then lets the longer text win: "abc" against "abcd" ties over
    // three characters and returns -1.
    const int result = cmp(a, b, std::min(a_length, b_length));
    if (result != 0) return result;
    if (a_length == b_length) return 0;
    return a_length > b_length ? 1 : -1;
}
int Strncmp(const char* a, const char* b, size_t n) {
    return std::strncmp(a, b, n);
}
int Strncasecmp(const char* a, const char* b, size_t n) {
    return strncasecmp(a, b, n);
}
}  // namespace

int SmallStringBase::compare(const char* str) const {
    return CompareTexts(m_buffer, m_length, str, static_cast<u32>(std::strlen(str)), Strncmp);
}
int SmallStringBase::compare(const SmallStringBase& str) const {
    return CompareTexts(m_buffer, m_length, str.m_buffer, str.m_length, Strncmp);
}
int SmallStringBase::compare(const std::string_view str) const {
    return CompareTexts(m_buffer, m_length, str.data(), static_cast<u32>(str.length()), Strncmp);
}
int SmallStringBase::compare(const std::string& str) const {
    return compare(std::string_view(str));
}
int SmallStringBase::icompare(const char* str) const {
    return CompareTexts(m_buffer, m_length, str, static_cast<u32>(std::strlen(str)), Strncasecmp);
}
int SmallStringBase::icompare(const SmallStringBase& str) const {
    return CompareTexts(m_buffer, m_length, str.m_buffer, str.m_length, Strncasecmp);
}
int SmallStringBase::icompare(const std::string_view str) const {
    return CompareTexts(m_buffer, m_length, str.data(), static_cast<u32>(str.length()), Strncasecmp);
}
int SmallStringBase::icompare(const std::string& str) const {
    return icompare(std::string_view(str));
}

bool SmallStringBase::starts_with(const char* str, bool case_sensitive) const {
    return starts_with(std::string_view(str), case_sensitive);
}
bool SmallStringBase::starts_with(const SmallStringBase& str, bool case_sensitive) const {
    return starts_with(str.view(), case_sensitive);
}
bool SmallStringBase::starts_with(const std::string& str, bool case_sensitive) const {
    return starts_with(std::string_view(str), case_sensitive);
}
bool SmallStringBase::starts_with(const std::string_view str, bool case_sensitive) const {
    const u32 other_length = static_cast<u32>(str.length());
    if (other_length > m_length) return false;
    // The empty prefix matches any string, including an empty one.
    if (other_length == 0) return true;
    return case_sensitive ? std::strncmp(str.data(), m_buffer, other_length) == 0
                          : strncasecmp(str.data(), m_buffer, other_length) == 0;
}

bool SmallStringBase::ends_with(const char* str, bool case_sensitive) const {
    return ends_with(std::string_view(str), case_sensitive);
}
bool SmallStringBase::ends_with(const SmallStringBase& str, bool case_sensitive) const {
    return ends_with(str.view(), case_sensitive);
}
bool SmallStringBase::ends_with(const std::string& str, bool case_sensitive) const {
    return ends_with(std::string_view(str), case_sensitive);
}
bool SmallStringBase::ends_with(const std::string_view str, bool case_sensitive) const {
    const u32 other_length = static_cast<u32>(str.length());
    if (other_length > m_length) return false;
    if (other_length == 0) return true;
    // For "shader.bin" and ".bin" this is 10 - 4 = 6; the length check above keeps it from
    // wrapping.
    const u32 start_offset = m_length - other_length;
    return case_sensitive ? std::strncmp(str.data(), m_buffer + start_offset, other_length) == 0
                          : strncasecmp(str.data(), m_buffer + start_offset, other_length) == 0;
}

// offset is not checked and must not exceed the length. The result is an index from the start of
// the string, not from offset, and the search ends at the first zero byte.
s32 SmallStringBase::find(char c, u32 offset) const {
    if (m_length == 0) return -1;
    const char* at = std::strchr(m_buffer + offset, c);
    return at ? static_cast<s32>(at - m_buffer) : -1;
}

// offset marks where the searched part begins, not where a backward search starts: in "banana",
// rfind('a', 2) looks at "nana" and returns 5.
s32 SmallStringBase::rfind(char c, u32 offset) const {
    if (m_length == 0) return -1;
    const char* at = std::strrchr(m_buffer + offset, c);
    return at ? static_cast<s32>(at - m_buffer) : -1;
}

s32 SmallStringBase::find(const char* str, u32 offset) const {
    if (m_length == 0) return -1;
    const char* at = std::strstr(m_buffer + offset, str);
    return at ? static_cast<s32>(at - m_buffer) : -1;
}

u32 SmallStringBase::count(char ch) const {
    const char* ptr = m_buffer;
    const char* end = ptr + m_length;
    u32 result = 0;
    const __m128i needle = _mm_set1_epi8(ch);
    // Compares 16 bytes at once; movemask turns the matches into one bit each and popcount adds
    // them up. Only whole chunks inside the text are loaded: 35 characters make two chunks, and
    // the loop below handles the last 3.
    for (; end - ptr >= 16; ptr += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ptr));
        result += static_cast<u32>(__builtin_popcount(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle))));
    }
    for (; ptr != end; ptr++) result += (*ptr == ch);
    return result;
}

// fill is used only for characters beyond the old length; a smaller size cuts the text.
void SmallStringBase::resize(u32 new_size, char fill, bool shrink_if_smaller) {
    // Strictly less, because the terminator at index new_size must also fit.
    if (new_size < m_buffer_size) {
        if (new_size > m_length) std::memset(m_buffer + m_length, fill, new_size - m_length);
        m_buffer[new_size] = 0;
        m_length = new_size;
        if (shrink_if_smaller && m_on_heap && m_buffer_size != new_size + 1) {
            if (new_size == 0) {
                release_to_inline();
                return;
            }
            char* new_ptr = static_cast<char*>(std::realloc(m_buffer, new_size + 1));
            if (!new_ptr)
                zvOnAssertFail(__FILE__, __LINE__, "void SmallStringBase::resize(u32, char, bool)",
                               "Memory allocation failed.");
            m_buffer = new_ptr;
            m_buffer_size = new_size + 1;
        }
        return;
    }
    // Must precede the memset, since the current buffer is too small for new_size characters and a
    // terminator.
    reserve(new_size);
    if (new_size > m_length) std::memset(m_buffer + m_length, fill, new_size - m_length);
    m_buffer[new_size] = 0;
    m_length = new_size;
}

void SmallStringBase::erase(s32 offset, s32 count) {
    const u32 position = ResolveOffset(offset, m_length);
    const u32 removed = ResolveCount(count, m_length, m_length - position);
    if (removed == 0) return;
    const u32 tail = m_length - position - removed;
    // Closes the gap by moving the tail left over a possible overlap. For "abcdef", erase(1, 2)
    // has a tail of 3 and leaves "adef".
    std::memmove(m_buffer + position, m_buffer + position + removed, tail);
    m_length -= removed;
    m_buffer[m_length] = 0;
}

// The result points into this string's buffer, so it must be used before the string changes or is
// destroyed.
std::string_view SmallStringBase::substr(s32 offset, s32 count) const {
    const u32 position = ResolveOffset(offset, m_length);
    const u32 taken = ResolveCount(count, m_length, m_length - position);
    return taken == 0 ? std::string_view() : std::string_view(m_buffer + position, taken);
}

SmallStringBase& SmallStringBase::operator=(const char* str) {
    assign(str);
    return *this;
}

SmallStringBase& SmallStringBase::operator=(const std::string& str) {
    assign(str);
    return *this;
}

SmallStringBase& SmallStringBase::operator=(const std::string_view str) {
    assign(str);
    return *this;
}

SmallStringBase& SmallStringBase::operator=(const SmallStringBase& copy) {
    assign(copy);
    return *this;
}

SmallStringBase& SmallStringBase::operator=(SmallStringBase&& move) {
    // Always a copy: the target may be a stack string whose storage should stay in use.
    assign(move.m_buffer, move.m_length);
    // The source keeps its text here, whereas a heap source given to the move constructor is left
    // empty.
    return *this;
}
