#pragma once

// TOwnedCollection, the list that owns its items, used for every repeatable group of the documents.

#include "platform/core/exception.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace fiscal {

// An index outside an owning list.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// A list that owns its items. Items live on the heap, so a reference to an item stays valid while
// other items are added. Copying a list copies every item (no item is ever shared between lists).
// An empty list is one pointer: its item vector is made with the first item.
template <class T>
class TOwnedCollection {
public:
    using ItemType = T;

    TOwnedCollection() = default;
    TOwnedCollection(const TOwnedCollection& other) { CopyItems(other); }
    TOwnedCollection& operator=(const TOwnedCollection& other)
    {
        if (this != &other)
            CopyItems(other);
        return *this;
    }
    TOwnedCollection(TOwnedCollection&&) noexcept = default;
    TOwnedCollection& operator=(TOwnedCollection&&) noexcept = default;
    ~TOwnedCollection() = default;

    // Appends a new item with its construction defaults.
    T& New()
    {
        if (!items_)
            items_ = std::make_unique<Vector>();
        items_->push_back(std::make_unique<T>());
        return *items_->back();
    }
    T& Add() { return New(); }

    int Count() const { return items_ ? static_cast<int>(items_->size()) : 0; }
    bool IsEmpty() const { return Count() == 0; }

    T& GetItem(int index) const
    {
        Check(index);
        return *(*items_)[static_cast<std::size_t>(index)];
    }
    T& Items(int index) const { return GetItem(index); }
    T& operator[](int index) const { return GetItem(index); }

    // The list owns `item` from now on and frees the one it replaces; the same object again changes nothing.
    void SetItem(int index, T* item)
    {
        Check(index);
        auto& slot = (*items_)[static_cast<std::size_t>(index)];
        if (slot.get() != item)
            slot.reset(item);
    }
    void SetItem(int index, std::unique_ptr<T> item)
    {
        Check(index);
        auto& slot = (*items_)[static_cast<std::size_t>(index)];
        if (slot.get() == item.get())
            (void)item.release();
        else
            slot = std::move(item);
    }

    void Delete(int index)
    {
        Check(index);
        items_->erase(items_->begin() + index);
    }
    void Clear() { items_.reset(); }

    // Makes this list a deep copy of `source`.
    void Assign(const TOwnedCollection& source) { *this = source; }

    // Range-for over the items (by reference).
    class Iterator {
    public:
        using Inner = typename std::vector<std::unique_ptr<T>>::const_iterator;
        explicit Iterator(Inner it) : it_(it) {}
        T& operator*() const { return **it_; }
        T* operator->() const { return it_->get(); }
        Iterator& operator++()
        {
            ++it_;
            return *this;
        }
        bool operator==(const Iterator& o) const { return it_ == o.it_; }
        bool operator!=(const Iterator& o) const { return it_ != o.it_; }

    private:
        Inner it_;
    };
    Iterator begin() const { return Iterator(Itens().cbegin()); }
    Iterator end() const { return Iterator(Itens().cend()); }

private:
    void Check(int index) const
    {
        if (index < 0 || index >= Count())
            throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    using Vector = std::vector<std::unique_ptr<T>>;

    const Vector& Itens() const
    {
        static const Vector vazio;
        return items_ ? *items_ : vazio;
    }
    void CopyItems(const TOwnedCollection& other)
    {
        if (other.IsEmpty()) {
            items_.reset();
            return;
        }
        auto copy = std::make_unique<Vector>();
        copy->reserve(other.items_->size());
        for (const auto& item : *other.items_) {
            copy->push_back(std::make_unique<T>());
            copy->back()->Assign(*item);
        }
        items_ = std::move(copy);
    }

    std::unique_ptr<Vector> items_;
};

}  // namespace fiscal
