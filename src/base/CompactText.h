#pragma once
// TCompactText: a byte string in 8 or 16 bytes, for the texts that every
// search result holds (a hundred thousand results with ten files each are a
// million file names).
//
// A text of up to Size - 1 bytes lies inline; a longer one in one heap block
// (a 32-bit length, then the bytes), so a text of 4 GiB or more throws
// std::length_error. An empty text holds no block. Any byte
// may occur, NUL included; the bytes are not NUL-terminated, so there is no
// c_str(): pass data() with size(), or the string_view.
//
// It reads as a const std::string does where the model's fields are used:
// it converts to std::string_view and std::string, compares with any text,
// and takes assignment from std::string, string_view and const char*. Like a
// std::string, one object is not safe to change from two threads; copies are
// independent.

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sorvena {

template <size_t Size>
class TCompactText {
    static_assert(Size == 8 || Size == 16);
    // The tag is the lowest bit of the first byte, which is the lowest byte
    // of the block pointer: a heap block's alignment leaves that bit clear.
    static_assert(std::endian::native == std::endian::little);

public:
    static constexpr size_t InlineBytes = Size - 1;

    TCompactText() noexcept = default;
    TCompactText(std::string_view text) { assignBytes(text.data(), text.size()); }
    TCompactText(const char* text) : TCompactText(std::string_view(text)) {}
    // Explicit for the model's 8-byte fields, so that "c ? aString : t.TorrentName"
    // has one type (std::string) rather than two it could take.
    explicit(Size == 8) TCompactText(const std::string& text) : TCompactText(std::string_view(text)) {}
    template <size_t OtherSize>
    TCompactText(const TCompactText<OtherSize>& other) : TCompactText(std::string_view(other))
    {
    }
    TCompactText(const TCompactText& other) : TCompactText(std::string_view(other)) {}
    TCompactText(TCompactText&& other) noexcept
    {
        std::memcpy(m_bytes, other.m_bytes, Size);
        std::memset(other.m_bytes, 0, Size);
    }
    ~TCompactText() { release(); }

    TCompactText& operator=(const TCompactText& other)
    {
        if (this != &other) assign(std::string_view(other));
        return *this;
    }
    TCompactText& operator=(TCompactText&& other) noexcept
    {
        if (this != &other) {
            release();
            std::memcpy(m_bytes, other.m_bytes, Size);
            std::memset(other.m_bytes, 0, Size);
        }
        return *this;
    }
    template <size_t OtherSize>
    TCompactText& operator=(const TCompactText<OtherSize>& other)
    {
        return assign(std::string_view(other));
    }
    TCompactText& operator=(std::string_view text) { return assign(text); }
    TCompactText& operator=(const char* text) { return assign(std::string_view(text)); }
    TCompactText& operator=(const std::string& text) { return assign(std::string_view(text)); }

    TCompactText& assign(std::string_view text)
    {
        // The new bytes may lie in this text's own block.
        TCompactText copy(text);
        *this = std::move(copy);
        return *this;
    }
    TCompactText& assign(const char* text, size_t size) { return assign(std::string_view(text, size)); }
    // As std::string::resize: cut, or filled with c up to the new size.
    void resize(size_t size, char c = '\0')
    {
        const std::string_view now = *this;
        if (size == now.size()) return;
        TCompactText changed;
        char* bytes = changed.prepare(size);
        const size_t kept = std::min(size, now.size());
        if (kept) std::memcpy(bytes, now.data(), kept);
        if (size > kept) std::memset(bytes + kept, c, size - kept);
        *this = std::move(changed);
    }
    void clear() noexcept
    {
        release();
        std::memset(m_bytes, 0, Size);
    }

    TCompactText& operator+=(std::string_view more)
    {
        const std::string_view now = *this;
        TCompactText joined;
        char* bytes = joined.prepare(now.size() + more.size());
        if (!now.empty()) std::memcpy(bytes, now.data(), now.size());
        if (!more.empty()) std::memcpy(bytes + now.size(), more.data(), more.size());
        *this = std::move(joined);
        return *this;
    }
    TCompactText& operator+=(char c) { return *this += std::string_view(&c, 1); }
    TCompactText& operator+=(const char* more) { return *this += std::string_view(more); }
    TCompactText& operator+=(const std::string& more) { return *this += std::string_view(more); }

    const char* data() const noexcept
    {
        const char* b = isInline() ? nullptr : block();
        return b ? b + LengthBytes : m_bytes + 1;  // an empty text reads as the inline bytes
    }
    size_t size() const noexcept
    {
        if (isInline()) return static_cast<unsigned char>(m_bytes[0]) >> 1;
        const char* b = block();
        if (!b) return 0;
        uint32_t length;
        std::memcpy(&length, b, LengthBytes);
        return length;
    }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    // The bytes held on the heap beside the object (0 when inline).
    size_t capacity() const noexcept { return isInline() ? 0 : size(); }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](size_t i) const noexcept { return data()[i]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }

    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    size_t find(std::string_view s, size_t from = 0) const noexcept { return view().find(s, from); }
    size_t find(char c, size_t from = 0) const noexcept { return view().find(c, from); }
    size_t rfind(std::string_view s, size_t from = std::string_view::npos) const noexcept
    {
        return view().rfind(s, from);
    }
    size_t rfind(char c, size_t from = std::string_view::npos) const noexcept { return view().rfind(c, from); }
    // As std::string::substr: a copy, std::out_of_range past the end.
    std::string substr(size_t from = 0, size_t count = std::string::npos) const
    {
        return std::string(view().substr(from, count));
    }
    int compare(std::string_view s) const noexcept { return view().compare(s); }

    friend bool operator==(const TCompactText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const TCompactText& a, std::string_view b) noexcept
    {
        return a.view() <=> b;
    }
    friend std::string operator+(const TCompactText& a, std::string_view b) { return joinedString(a.view(), b); }
    friend std::string operator+(std::string_view a, const TCompactText& b) { return joinedString(a, b.view()); }
    friend std::string operator+(const TCompactText& a, char b) { return joinedString(a.view(), {&b, 1}); }
    friend std::string operator+(char a, const TCompactText& b) { return joinedString({&a, 1}, b.view()); }
    // The bytes as they are (gtest prints a failed comparison with it).
    friend std::ostream& operator<<(std::ostream& out, const TCompactText& text)
    {
        return out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

private:
    static constexpr size_t LengthBytes = sizeof(uint32_t);

    static std::string joinedString(std::string_view a, std::string_view b)
    {
        std::string s;
        s.reserve(a.size() + b.size());
        s.append(a).append(b);
        return s;
    }
    bool isInline() const noexcept { return m_bytes[0] & 1; }
    char* block() const noexcept
    {
        char* b;
        std::memcpy(&b, m_bytes, sizeof b);
        return b;
    }
    void release() noexcept
    {
        if (!isInline()) ::operator delete(block());
    }
    // Makes this (empty) text size bytes long and returns where they go.
    char* prepare(size_t size)
    {
        if (size == 0) return m_bytes + 1;
        if (size <= InlineBytes) {
            m_bytes[0] = static_cast<char>(size << 1 | 1);
            return m_bytes + 1;
        }
        if (size > UINT32_MAX) throw std::length_error("TCompactText: text too long");
        char* b = static_cast<char*>(::operator new(LengthBytes + size));
        const auto length = static_cast<uint32_t>(size);
        std::memcpy(b, &length, LengthBytes);
        std::memcpy(m_bytes, &b, sizeof b);
        return b + LengthBytes;
    }
    void assignBytes(const char* text, size_t size)
    {
        char* bytes = prepare(size);
        if (size) std::memcpy(bytes, text, size);
    }

    // Inline: byte 0 is the length times two plus one, the bytes follow.
    // Otherwise: the first eight bytes are the block's address (null when empty).
    alignas(8) char m_bytes[Size] = {};
};

using TCompactText8 = TCompactText<8>;
using TCompactText16 = TCompactText<16>;

}  // namespace sorvena
