// A doubly linked list kept in one array with 16-bit links: entry 0 is the sentinel (its next is the
// front, its previous the back) and a stack of free indices hands out new entries. The texture pool
// and the texture cache keep thousands of entries and walk them every frame; small links keep a
// walk inside a few cache lines. Indices stay valid until their entry is erased.
#pragma once

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Types.h"

#include <cstring>
#include <new>
#include <type_traits>

template <class T>
class FastList {
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved with memcpy when the list grows");

    struct Node {
        T data;
        u16 next;
        u16 prev;
    };

public:
    // The sentinel counts: a full list holds 65534 entries.
    static constexpr u32 MAX_CAPACITY = 65535;
    static constexpr u32 INITIAL_CAPACITY = 4;

    class iterator {
    public:
        iterator(Node* nodes, u16 index) : m_nodes(nodes), m_index(index) {}
        T& operator*() const { return m_nodes[m_index].data; }
        T* operator->() const { return &m_nodes[m_index].data; }
        iterator& operator++() {
            m_index = m_nodes[m_index].next;
            return *this;
        }
        iterator& operator--() {
            m_index = m_nodes[m_index].prev;
            return *this;
        }
        bool operator==(const iterator& o) const { return m_index == o.m_index; }
        bool operator!=(const iterator& o) const { return m_index != o.m_index; }
        u16 Index() const { return m_index; }

    private:
        Node* m_nodes;
        u16 m_index;
    };

    FastList() { Allocate(INITIAL_CAPACITY); }
    ~FastList() { Free(); }
    FastList(const FastList&) = delete;
    FastList& operator=(const FastList&) = delete;

    u32 size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    u32 capacity() const { return m_capacity; }
    // Every entry is in use and the capacity cannot double again: the next insert is fatal.
    bool full() const { return m_size + 1 >= MAX_CAPACITY; }

    iterator begin() { return iterator(m_nodes, m_nodes[0].next); }
    iterator end() { return iterator(m_nodes, 0); }
    T& front() { return m_nodes[m_nodes[0].next].data; }
    T& back() { return m_nodes[m_nodes[0].prev].data; }
    u16 BackIndex() const { return m_nodes[0].prev; }
    T& at(u16 index) { return m_nodes[index].data; }

    // New entries go to the front, so the back holds the oldest.
    u16 InsertFront(const T& data) {
        if (m_free_count == 0)
            Grow();
        const u16 index = m_free[--m_free_count];
        Node& n = m_nodes[index];
        n.data = data;
        n.prev = 0;
        n.next = m_nodes[0].next;
        m_nodes[n.next].prev = index;
        m_nodes[0].next = index;
        m_size++;
        return index;
    }

    void EraseIndex(u16 index) {
        Node& n = m_nodes[index];
        m_nodes[n.prev].next = n.next;
        m_nodes[n.next].prev = n.prev;
        m_free[m_free_count++] = index;
        m_size--;
    }
    // Returns the entry after the erased one.
    iterator erase(iterator it) {
        const u16 next = m_nodes[it.Index()].next;
        EraseIndex(it.Index());
        return iterator(m_nodes, next);
    }
    void pop_back() { EraseIndex(m_nodes[0].prev); }

    void MoveFront(u16 index) {
        Node& n = m_nodes[index];
        if (m_nodes[0].next == index)
            return;
        m_nodes[n.prev].next = n.next;
        m_nodes[n.next].prev = n.prev;
        n.prev = 0;
        n.next = m_nodes[0].next;
        m_nodes[n.next].prev = index;
        m_nodes[0].next = index;
    }

    // Back to an empty list of the initial capacity.
    void clear() {
        Free();
        Allocate(INITIAL_CAPACITY);
    }

private:
    void Allocate(u32 capacity) {
        m_nodes = static_cast<Node*>(_aligned_malloc(sizeof(Node) * capacity, 64));
        m_free = static_cast<u16*>(_aligned_malloc(sizeof(u16) * capacity, 64));
        if (!m_nodes || !m_free)
            throw std::bad_alloc();
        m_capacity = capacity;
        m_size = 0;
        m_nodes[0].next = m_nodes[0].prev = 0;
        // Lowest index on top of the stack.
        m_free_count = 0;
        for (u32 i = capacity - 1; i >= 1; i--)
            m_free[m_free_count++] = static_cast<u16>(i);
    }

    void Free() {
        _aligned_free(m_nodes);
        _aligned_free(m_free);
        m_nodes = nullptr;
        m_free = nullptr;
    }

    void Grow() {
        if (m_capacity >= MAX_CAPACITY)
            zvFailRel("FastList size maxed out at USHRT_MAX (65535) elements, cannot grow futhermore.");
        const u32 new_capacity = m_capacity * 2 > MAX_CAPACITY ? MAX_CAPACITY : m_capacity * 2;
        Node* nodes = static_cast<Node*>(_aligned_malloc(sizeof(Node) * new_capacity, 64));
        u16* free_list = static_cast<u16*>(_aligned_malloc(sizeof(u16) * new_capacity, 64));
        if (!nodes || !free_list) {
            _aligned_free(nodes);
            _aligned_free(free_list);
            throw std::bad_alloc();
        }
        std::memcpy(static_cast<void*>(nodes), m_nodes, sizeof(Node) * m_capacity);
        _aligned_free(m_nodes);
        _aligned_free(m_free);
        m_nodes = nodes;
        m_free = free_list;
        m_free_count = 0;
        for (u32 i = new_capacity - 1; i >= m_capacity; i--)
            m_free[m_free_count++] = static_cast<u16>(i);
        m_capacity = new_capacity;
    }

    Node* m_nodes = nullptr;
    u16* m_free = nullptr;
    u32 m_capacity = 0;
    u32 m_size = 0;
    u32 m_free_count = 0;
};
