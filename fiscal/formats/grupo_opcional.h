#pragma once

// The holder of an invoice group most invoices leave out: the model makes the group on first
// write, and a read of an absent group gives its empty values.

#include <memory>
#include <utility>  // std::as_const, for reading a holder of a non-const model

namespace fiscal {

// A group that most invoices leave out, made on first use. Reading through a const holder (or
// converting to const T&) never makes it: an absent group reads as one freshly constructed.
// Writing through a non-const holder (->, *) makes it. Copies are deep; an absent group stays
// absent in the copy.
template <class T>
class TGrupoOpcional {
public:
    TGrupoOpcional() = default;
    TGrupoOpcional(const TGrupoOpcional& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    TGrupoOpcional& operator=(const TGrupoOpcional& other)
    {
        if (this != &other)
            p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    TGrupoOpcional(TGrupoOpcional&&) noexcept = default;
    TGrupoOpcional& operator=(TGrupoOpcional&&) noexcept = default;

    // Whether the group was made (something wrote to it).
    bool Existe() const { return p_ != nullptr; }

    const T& operator*() const { return p_ ? *p_ : Vazio(); }
    const T* operator->() const { return &**this; }
    operator const T&() const { return **this; }

    TGrupoOpcional& operator=(const T& value)
    {
        Criar() = value;
        return *this;
    }

    T& operator*() { return Criar(); }
    T* operator->() { return &Criar(); }

    T& Criar()
    {
        if (!p_)
            p_ = std::make_unique<T>();
        return *p_;
    }
    // Back to absent.
    void Limpar() { p_.reset(); }

    void Assign(const TGrupoOpcional& source) { *this = source; }

private:
    static const T& Vazio()
    {
        static const T vazio{};
        return vazio;
    }

    std::unique_ptr<T> p_;
};

}  // namespace fiscal
