// The page model of the OpenGL renderer: GS memory as 512 pages of 8 KiB, sets of pages, and the
// pages a rectangle of a buffer touches.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

struct PageSet {
    std::array<uint64_t, 8> words{};

    void add(uint32_t page) { words[(page >> 6) & 7] |= uint64_t{1} << (page & 63); }
    bool has(uint32_t page) const { return (words[(page >> 6) & 7] >> (page & 63)) & 1; }
    bool empty() const {
        for (uint64_t w : words)
            if (w) return false;
        return true;
    }
    uint32_t count() const {
        uint32_t n = 0;
        for (uint64_t w : words) n += static_cast<uint32_t>(std::popcount(w));
        return n;
    }
    bool intersects(const PageSet& other) const {
        for (int i = 0; i < 8; ++i)
            if (words[i] & other.words[i]) return true;
        return false;
    }
    bool contains(const PageSet& other) const {
        for (int i = 0; i < 8; ++i)
            if (other.words[i] & ~words[i]) return false;
        return true;
    }
    PageSet& operator|=(const PageSet& other) {
        for (int i = 0; i < 8; ++i) words[i] |= other.words[i];
        return *this;
    }
    PageSet& operator&=(const PageSet& other) {
        for (int i = 0; i < 8; ++i) words[i] &= other.words[i];
        return *this;
    }
    PageSet& remove(const PageSet& other) {
        for (int i = 0; i < 8; ++i) words[i] &= ~other.words[i];
        return *this;
    }
    friend PageSet operator&(PageSet a, const PageSet& b) { return a &= b; }
    friend PageSet operator|(PageSet a, const PageSet& b) { return a |= b; }
    friend bool operator==(const PageSet&, const PageSet&) = default;

    // Calls fn(page) for every page in ascending order.
    template <typename Fn>
    void forEach(Fn&& fn) const {
        for (uint32_t i = 0; i < 8; ++i) {
            for (uint64_t w = words[i]; w; w &= w - 1) fn(i * 64 + static_cast<uint32_t>(std::countr_zero(w)));
        }
    }
};

// Pixels per page of a storage mode.
struct PageGeometry {
    uint32_t width, height;
};
PageGeometry pageGeometry(uint32_t psm);

// The pages that the inclusive rectangle (x0, y0)-(x1, y1) of a buffer at page `basePage`, `bw` 64-pixel
// units wide (at least 1), touches. Columns past the buffer's width are dropped; page numbers wrap at 512.
PageSet rectPages(uint32_t basePage, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
