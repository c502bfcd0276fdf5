#pragma once

// A read-only array that either owns its elements or views them where another holder
// keeps them (a file mapped read-only): what a process keeps for ranking can then be
// laid out by itself or taken from the prepared file as it lies, and read the same way.
// A view keeps its holder alive, so the mapping stays as long as any array of it. The
// elements are never changed through it: a changed array is made afresh and assigned.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace zavri {

template <class T>
class KeptArray {
public:
    KeptArray() = default;
    KeptArray(std::vector<T> owned) { // NOLINT: a vector is kept as it is
        auto kept = std::make_shared<const std::vector<T>>(std::move(owned));
        data_ = kept->data();
        size_ = kept->size();
        holder_ = std::move(kept);
    }
    KeptArray& operator=(std::vector<T> owned) { return *this = KeptArray(std::move(owned)); }

    // `count` elements at `data`, kept there by `holder`.
    static KeptArray view(const T* data, size_t count, std::shared_ptr<const void> holder) {
        KeptArray array;
        array.data_ = data;
        array.size_ = count;
        array.holder_ = std::move(holder);
        return array;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return data_; }
    const T& operator[](size_t i) const { return data_[i]; }
    const T& back() const { return data_[size_ - 1]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    std::vector<T> copy() const { return std::vector<T>(begin(), end()); }

private:
    // A copy views the same elements: they never change, so a set made from another after
    // a small change shares what stayed the same instead of copying it.
    const T* data_ = nullptr;
    size_t size_ = 0;
    std::shared_ptr<const void> holder_;
};

} // namespace zavri
