// A growable character buffer that starts in storage inside the object (usually on the stack) and
// moves to the heap only when the text outgrows it. Whenever the string holds storage, the text is
// terminated at index length.
#pragma once

#include <fmt/format.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>

#include "common/Types.h"

// Holds the state and the operations without naming an inline size, so a function can take
// SmallStringBase& and serve each SmallStackString<L>. m_buffer points at one of three places: a
// heap block, the inline storage of a derived object, or a static empty text.
class SmallStringBase {
public:
    using value_type = char;

    // Public constructors receive no inline buffer, so a plain SmallStringBase has only the heap
    // to store text in. They are not explicit: passing a literal to a const SmallStringBase&
    // parameter builds such a temporary.
    SmallStringBase();
    SmallStringBase(const char* str);
    SmallStringBase(const char* str, u32 length);
    SmallStringBase(const SmallStringBase& copy);
    SmallStringBase(SmallStringBase&& move);
    SmallStringBase(const std::string& str);
    SmallStringBase(const std::string_view sv);
    // Not virtual, so a derived object must not be deleted through a base pointer.
    // SmallStackString adds only a char array, which needs no cleanup of its own.
    ~SmallStringBase();

    void reserve(u32 new_reserve);
    // Grows as appending `size` characters would, without adding any.
    void make_room_for(u32 size);
    void shrink_to_fit();

    void append(char c);
    void append(const char* appendText);
    void append(const char* str, u32 length);
    // The length is passed along, so zero bytes inside the text do not end it. It is narrowed to
    // u32, which limits the source to less than 4 GiB.
    void append(const std::string& str) { append(str.data(), static_cast<u32>(str.length())); }
    void append(const std::string_view str) { append(str.data(), static_cast<u32>(str.length())); }
    void append(const SmallStringBase& str) { append(str.m_buffer, str.m_length); }
    // The hidden this pointer counts as argument 1 for the attribute, so the format is argument 2
    // and the checked values start at 3.
    void append_sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // After the call ap is used up; a caller that needs the arguments again must take a va_copy
    // first.
    void append_vsprintf(const char* format, va_list ap);
    template <typename... T>
    void append_format(fmt::format_string<T...> fmt, T&&... args);
    void append_vformat(fmt::string_view fmt, fmt::format_args args);
    void append_hex(const void* data, size_t len);

    void prepend(char c);
    void prepend(const char* str);
    void prepend(const char* str, u32 length);
    void prepend(const std::string& str) { prepend(str.data(), static_cast<u32>(str.length())); }
    void prepend(const std::string_view str) { prepend(str.data(), static_cast<u32>(str.length())); }
    void prepend(const SmallStringBase& str) { prepend(str.m_buffer, str.m_length); }
    void prepend_sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void prepend_vsprintf(const char* format, va_list ap);
    template <typename... T>
    void prepend_format(fmt::format_string<T...> fmt, T&&... args);

    // A negative offset counts from the end (clamped to the front); a larger one is the end.
    void insert(s32 offset, const char* str);
    void insert(s32 offset, const char* str, u32 length);
    void insert(s32 offset, const std::string& str) { insert(offset, str.data(), static_cast<u32>(str.size())); }
    void insert(s32 offset, const std::string_view str) { insert(offset, str.data(), static_cast<u32>(str.size())); }
    void insert(s32 offset, const SmallStringBase& str) { insert(offset, str.m_buffer, str.m_length); }

    void sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vsprintf(const char* format, va_list ap);
    template <typename... T>
    void format(fmt::format_string<T...> fmt, T&&... args);
    void vformat(fmt::string_view fmt, fmt::format_args args);

    void assign(const char* str);
    void assign(const char* str, u32 length);
    void assign(const std::string& copy);
    void assign(const std::string_view copy);
    void assign(const SmallStringBase& copy);
    void assign(SmallStringBase&& move);

    void clear();
    // After the caller wrote into the buffer directly.
    void update_size();

    bool equals(const char* str) const;
    bool equals(const SmallStringBase& str) const;
    bool equals(const std::string_view str) const;
    bool equals(const std::string& str) const;
    bool iequals(const char* str) const;
    bool iequals(const SmallStringBase& str) const;
    bool iequals(const std::string_view str) const;
    bool iequals(const std::string& str) const;

    int compare(const char* str) const;
    int compare(const SmallStringBase& str) const;
    int compare(const std::string_view str) const;
    int compare(const std::string& str) const;
    int icompare(const char* str) const;
    int icompare(const SmallStringBase& str) const;
    int icompare(const std::string_view str) const;
    int icompare(const std::string& str) const;

    bool starts_with(const char* str, bool case_sensitive = true) const;
    bool starts_with(const SmallStringBase& str, bool case_sensitive = true) const;
    bool starts_with(const std::string_view str, bool case_sensitive = true) const;
    bool starts_with(const std::string& str, bool case_sensitive = true) const;
    bool ends_with(const char* str, bool case_sensitive = true) const;
    bool ends_with(const SmallStringBase& str, bool case_sensitive = true) const;
    bool ends_with(const std::string_view str, bool case_sensitive = true) const;
    bool ends_with(const std::string& str, bool case_sensitive = true) const;

    s32 find(char c, u32 offset = 0) const;
    s32 rfind(char c, u32 offset = 0) const;
    s32 find(const char* str, u32 offset = 0) const;
    u32 count(char ch) const;

    void resize(u32 new_size, char fill = ' ', bool shrink_if_smaller = false);
    void erase(s32 offset, s32 count = INT32_MAX);
    std::string_view substr(s32 offset, s32 count) const;

    const char* c_str() const { return m_buffer; }
    const char* data() const { return m_buffer; }
    // Writing here leaves m_length as it was: reserve room first, write the text and its
    // terminator, then call update_size(). The pointer holds only until the string changes its
    // storage.
    char* data() { return m_buffer; }
    u32 length() const { return m_length; }
    bool empty() const { return m_length == 0; }
    u32 buffer_size() const { return m_buffer_size; }
    bool on_heap() const { return m_on_heap; }
    std::string_view view() const;

    // The view borrows m_buffer, so it must not outlive the string or be kept across a call that
    // may reallocate.
    operator std::string_view() const { return view(); }

    // The index is not checked. Index length() reads the terminator when the string holds storage.
    char& operator[](u32 i) { return m_buffer[i]; }
    char operator[](u32 i) const { return m_buffer[i]; }
    char front() const { return m_buffer[0]; }
    // Needs a non-empty string: at length 0 the u32 index wraps to 0xFFFFFFFF. front() has no such
    // condition, since an empty string still has a zero at index 0.
    char back() const { return m_buffer[m_length - 1]; }
    // Together with value_type this lets std::back_inserter write into the string.
    void push_back(value_type val) { append(val); }
    void pop_back() { erase(-1); }

    SmallStringBase& operator=(const char* str);
    SmallStringBase& operator=(const std::string& str);
    SmallStringBase& operator=(const std::string_view str);
    SmallStringBase& operator=(const SmallStringBase& copy);
    SmallStringBase& operator=(SmallStringBase&& move);

protected:
    // Storage owned by a derived object: the string returns to it whenever it gives up a heap buffer.
    SmallStringBase(char* inline_buffer, u32 inline_size);

    // Without heap buffer and without inline storage the buffer is this static empty text of capacity
    // 0: reads see "", and any write grows first, so nothing is written through it.
    void release_to_inline();
    // The position must be below m_buffer_size, so a text of n characters needs n + 1 bytes. The
    // test keeps the zero from being written into the static empty text.
    void terminate_at(u32 position) {
        if (m_buffer_size != 0) m_buffer[position] = 0;
    }

    char* m_buffer;
    // Excludes the terminator, whereas the inline size handed over by SmallStackString includes
    // it.
    u32 m_length = 0;
    u32 m_buffer_size = 0;
    // Tells a heap block, which has to be freed, from inline or static storage, which must not be.
    bool m_on_heap = false;
    // Points into this very object, so it must not be carried over to another string by a copy or
    // move.
    char* m_inline_buffer = nullptr;
    u32 m_inline_size = 0;
};

// Supplies the base with L + 1 bytes inside the object: L characters and the terminator.
// TinyString thus takes 64 characters before it needs the heap.
template <u32 L>
class SmallStackString : public SmallStringBase {
public:
    SmallStackString() : SmallStringBase(m_stack_buffer, L + 1) {}
    // Delegating to the default constructor first puts the inline storage in place, so assign()
    // can already use it.
    SmallStackString(const char* str) : SmallStackString() { assign(str); }
    SmallStackString(const char* str, u32 length) : SmallStackString() { assign(str, length); }
    SmallStackString(const SmallStringBase& copy) : SmallStackString() { assign(copy); }
    SmallStackString(SmallStringBase&& move) : SmallStackString() { assign(std::move(move)); }
    // Needed beside the SmallStringBase overload, which does not count as a copy constructor. A
    // generated one would copy-construct the base, and that constructor is not told about this
    // object's m_stack_buffer.
    SmallStackString(const SmallStackString& copy) : SmallStackString() { assign(copy); }
    // Text in the source's inline storage cannot be taken over by pointer, because that storage
    // ends with the source.
    SmallStackString(SmallStackString&& move) : SmallStackString() { assign(std::move(move)); }
    SmallStackString(const std::string_view sv) : SmallStackString() { assign(sv); }
    SmallStackString(const std::string& str) : SmallStackString() { assign(str); }

    // Assignment operators declared here hide those of the base, and they return the derived type.
    SmallStackString& operator=(const SmallStringBase& copy) {
        assign(copy);
        return *this;
    }
    SmallStackString& operator=(SmallStringBase&& move) {
        assign(std::move(move));
        return *this;
    }
    SmallStackString& operator=(const SmallStackString& copy) {
        assign(copy);
        return *this;
    }
    SmallStackString& operator=(SmallStackString&& move) {
        assign(std::move(move));
        return *this;
    }
    SmallStackString& operator=(const std::string_view sv) {
        assign(sv);
        return *this;
    }
    SmallStackString& operator=(const char* str) {
        assign(str);
        return *this;
    }

    // The values travel through C varargs, so each must be of a type printf takes: pass c_str(),
    // not a string object.
    template <typename... T>
    static SmallStackString from_sprintf(const char* format, T... args) {
        SmallStackString ret;
        ret.sprintf(format, args...);
        return ret;
    }

    template <typename... T>
    static SmallStackString from_format(fmt::format_string<T...> fmt, T&&... args) {
        SmallStackString ret;
        // The arguments are passed as named lvalues because make_format_args keeps references to
        // them; they stay alive until the call returns.
        ret.append_vformat(fmt, fmt::make_format_args(args...));
        return ret;
    }

private:
    // Has no initializer, so nothing runs after the base constructor to overwrite what it stored
    // here.
    char m_stack_buffer[L + 1];
};

using TinyString = SmallStackString<64>;
using SmallString = SmallStackString<256>;

// Only packs the arguments; the formatting is done by the non-template append_vformat, which keeps
// the code generated for each argument list small.
template <typename... T>
inline void SmallStringBase::append_format(fmt::format_string<T...> fmt, T&&... args) {
    append_vformat(fmt, fmt::make_format_args(args...));
}

// Defined after SmallStackString because it needs the complete type. The text is built in a
// scratch string first, as its length must be known before it can go in front; up to 256
// characters need no heap there.
template <typename... T>
inline void SmallStringBase::prepend_format(fmt::format_string<T...> fmt, T&&... args) {
    SmallStackString<256> front;
    front.append_format(fmt, std::forward<T>(args)...);
    prepend(front);
}

// Clears before formatting, so an argument must not view this string's own text.
template <typename... T>
inline void SmallStringBase::format(fmt::format_string<T...> fmt, T&&... args) {
    clear();
    append_vformat(fmt, fmt::make_format_args(args...));
}

// Inherits parse() from the string_view formatter, so width and alignment work: "{:>8}" puts five
// spaces before "abc".
template <>
struct fmt::formatter<SmallStringBase> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(const SmallStringBase& str, FormatContext& ctx) const {
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(str.c_str(), str.length()), ctx);
    }
};
// Template matching does not look at base classes, so each SmallStackString<L> needs this link to
// the formatter above.
template <u32 L>
struct fmt::formatter<SmallStackString<L>> : fmt::formatter<SmallStringBase> {};
