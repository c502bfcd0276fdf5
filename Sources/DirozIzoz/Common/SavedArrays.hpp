#pragma once

// The two ways a list of saved arrays is walked: an owner of prepared sections names each
// array it saves once, as (tag, member, length a file's must have), in a member template
// that takes a visitor, and hands that list a Saving visitor to write them and a Loading
// one to read them back. A length may follow from an array read before it: the list is
// walked in order, each length worked out as its array is reached.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "Common/FlatFile.hpp"
#include "Common/KeptArray.hpp"

namespace zavri::FlatFile {

// An array whose length another check bounds.
inline constexpr size_t kAnyLength = std::numeric_limits<size_t>::max();

// Adds each array to the file as it is held (the owner outlives the writing).
struct Saving {
    Writer& out;
    template <class T>
    void operator()(uint32_t tag, const KeptArray<T>& array, size_t = kAnyLength) const {
        out.add(tag, array);
    }
    template <class T>
    void operator()(uint32_t tag, const std::vector<T>& array, size_t = kAnyLength) const {
        out.add(tag, array);
    }
    void operator()(uint32_t tag, int64_t value) const { out.addScalar(tag, value); }
};

// Reads each array back: viewed in the mapping where it is kept as a KeptArray, copied
// where it is kept as a vector (it changes in place). Throws Mismatch when a section is
// missing, of another width or of another length than the list names.
struct Loading {
    const Mapping& file;
    template <class T>
    void operator()(uint32_t tag, KeptArray<T>& array, size_t length = kAnyLength) const {
        array = checked(file.array<T>(tag), length);
    }
    template <class T>
    void operator()(uint32_t tag, std::vector<T>& array, size_t length = kAnyLength) const {
        array = checked(file.array<T>(tag), length).copy();
    }
    void operator()(uint32_t tag, int64_t& value) const { value = file.scalar(tag); }

private:
    template <class T>
    static KeptArray<T> checked(KeptArray<T> array, size_t length) {
        if (length != kAnyLength && array.size() != length) throw Mismatch("section of another length");
        return array;
    }
};

} // namespace zavri::FlatFile
