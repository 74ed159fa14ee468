#pragma once
// TLazyVector: a std::vector that costs eight bytes while it is empty, for
// the lists of the torrent model that most search results leave empty (load
// messages, backup trackers): the vector lives on the heap from its first
// element on.
//
// It reads as a const std::vector<T> does (it converts to one) and takes
// assignment from a vector or a braced list; the usual appends and
// iteration work on it directly. Copies are independent; one object is not
// safe to change from two threads.

#include <initializer_list>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace sorvena {

template <typename T>
class TLazyVector {
public:
    using Vector = std::vector<T>;
    using value_type = T;
    using iterator = typename Vector::const_iterator;  // the elements change only through the appends
    using const_iterator = typename Vector::const_iterator;

    TLazyVector() noexcept = default;
    TLazyVector(const Vector& items) { assign(Vector(items)); }
    TLazyVector(Vector&& items) { assign(std::move(items)); }
    TLazyVector(std::initializer_list<T> items) { assign(Vector(items)); }
    TLazyVector(const TLazyVector& other) { assign(Vector(other.vector())); }
    TLazyVector(TLazyVector&&) noexcept = default;
    TLazyVector& operator=(const TLazyVector& other)
    {
        if (this != &other) assign(Vector(other.vector()));
        return *this;
    }
    TLazyVector& operator=(TLazyVector&&) noexcept = default;
    TLazyVector& operator=(const Vector& items)
    {
        assign(Vector(items));
        return *this;
    }
    TLazyVector& operator=(Vector&& items)
    {
        assign(std::move(items));
        return *this;
    }
    TLazyVector& operator=(std::initializer_list<T> items)
    {
        assign(Vector(items));
        return *this;
    }

    // The elements; an empty vector while there are none.
    const Vector& vector() const noexcept { return m_items ? *m_items : empty_(); }
    operator const Vector&() const noexcept { return vector(); }

    bool empty() const noexcept { return !m_items || m_items->empty(); }
    size_t size() const noexcept { return m_items ? m_items->size() : 0; }
    size_t capacity() const noexcept { return m_items ? m_items->capacity() : 0; }
    const_iterator begin() const noexcept { return vector().begin(); }
    const_iterator end() const noexcept { return vector().end(); }
    const T& operator[](size_t i) const { return (*m_items)[i]; }
    T& operator[](size_t i) { return (*m_items)[i]; }
    const T& front() const { return m_items->front(); }
    const T& back() const { return m_items->back(); }

    void push_back(const T& item) { items().push_back(item); }
    void push_back(T&& item) { items().push_back(std::move(item)); }
    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        return items().emplace_back(std::forward<Args>(args)...);
    }
    void reserve(size_t n)
    {
        if (n) items().reserve(n);
    }
    void clear() noexcept { m_items.reset(); }

    friend bool operator==(const TLazyVector& a, const Vector& b) { return a.vector() == b; }
    friend bool operator==(const TLazyVector& a, const TLazyVector& b) { return a.vector() == b.vector(); }
    friend std::ostream& operator<<(std::ostream& out, const TLazyVector& list)
    {
        out << '{';
        const char* separator = "";
        for (const T& item : list) {
            out << separator << item;
            separator = ", ";
        }
        return out << '}';
    }

private:
    static const Vector& empty_() noexcept
    {
        static const Vector none;
        return none;
    }
    Vector& items()
    {
        if (!m_items) m_items = std::make_unique<Vector>();
        return *m_items;
    }
    void assign(Vector&& items)
    {
        if (items.empty())
            m_items.reset();
        else if (m_items)
            *m_items = std::move(items);
        else
            m_items = std::make_unique<Vector>(std::move(items));
    }

    std::unique_ptr<Vector> m_items;  // null while empty
};

}  // namespace sorvena
