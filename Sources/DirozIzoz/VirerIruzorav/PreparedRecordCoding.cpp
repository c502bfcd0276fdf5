// The edges and the graph's picture in the prepared file: each record's fields listed
// once, with their sections, and that list walked to write them, to read them back and to
// check that they can be.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/PreparedSections.hpp"
#include "VirerIruzorav/PreparedFileParts.hpp"

namespace zavri::PreparedFile {

namespace {

using namespace PreparedSections;

// An edge's fields with their sections.
template <class Visit>
void forEachEdgeField(Visit&& visit) {
    // The writer and the reader both walk this list, so a field added here is written, read and
    // length-checked without further code. The first field visited sets the length the others are
    // held to.
    visit.text(kEdgeIds, &MemoryEdge::id);
    visit.text(kEdgeSources, &MemoryEdge::source);
    visit.text(kEdgeTargets, &MemoryEdge::target);
    visit.text(kEdgeKinds, &MemoryEdge::kind);
    visit.number(kEdgeWeights, &MemoryEdge::weight);
}

// graphPartOf's fields with their sections: a parent only where `PictureHasParent` says so.
template <class Visit>
void forEachPictureField(Visit&& visit) {
    visit.text(kPictureIds, &MemoryNode::id);
    visit.text(kPictureLabels, &MemoryNode::label);
    visit.text(kPictureRepoIds, &MemoryNode::repoId);
    visit.optionalText(kPictureParentIds, kPictureHasParent, &MemoryNode::parentId);
    // The last argument is the highest code the reader accepts; an enumerator added after it must
    // take its place here, or files holding it are refused.
    visit.code(kPictureLayers, &MemoryNode::layer, MemoryLayer::l4);
    visit.code(kPictureStatuses, &MemoryNode::status, MemoryStatus::superseded);
    visit.number(kPictureRevisions, &MemoryNode::revision);
    visit.number(kPictureCreatedAt, &MemoryNode::createdAt);
    visit.number(kPictureUpdatedAt, &MemoryNode::updatedAt);
}

// Adds each field as its own section (copied: the records need not outlive the writing).
template <class Record>
struct FieldWriter {
    FlatFile::Writer& out;
    const std::vector<Record>& records;

    void text(uint32_t tag, std::string Record::*field) const {
        out.addTexts(tag, records.size(), [&](size_t i) { return std::string_view(records[i].*field); });
    }
    void optionalText(uint32_t tag, uint32_t presentTag, std::optional<std::string> Record::*field) const {
        // An absent text is written as an empty one to keep the places aligned. The column of
        // flags tells the two apart: an empty parent has flag 1, no parent has flag 0.
        out.addTexts(tag, records.size(), [&](size_t i) {
            const std::optional<std::string>& text = records[i].*field;
            return text ? std::string_view(*text) : std::string_view();
        });
        column<uint8_t>(presentTag, [&](const Record& record) { return (record.*field).has_value() ? 1 : 0; });
    }
    // The limit goes unused in writing; it is taken so that one field list serves both visitors.
    template <class Code>
    void code(uint32_t tag, Code Record::*field, Code) const {
        column<uint8_t>(tag, [&](const Record& record) { return uint8_t(record.*field); });
    }
    template <class Number>
    void number(uint32_t tag, Number Record::*field) const {
        column<Number>(tag, [&](const Record& record) { return record.*field; });
    }

private:
    template <class T, class Value>
    void column(uint32_t tag, Value value) const {
        std::vector<T> values(records.size());
        for (size_t i = 0; i < records.size(); ++i) values[i] = T(value(records[i]));
        // The values end with this call, so the section must have its own copy.
        out.addOwn(tag, values);
    }
};

// Checks that every field is as long as the first; with `records`, reads them into it too.
template <class Record>
struct FieldReader {
    const FlatFile::Mapping& file;
    std::vector<Record>* records; // none: only counted
    const char* what;
    // Unset until the first field is visited, which tells a first field of length 0 from no field
    // yet.
    std::optional<size_t> count = std::nullopt;

    void text(uint32_t tag, std::string Record::*field) {
        const FlatFile::Texts texts = file.texts(tag);
        // Must come before the loop: on the first field it gives the records their size, and on
        // later ones it proves that every index is within them.
        counted(texts.size());
        if (records) {
            for (size_t i = 0; i < texts.size(); ++i) (*records)[i].*field = texts[i];
        }
    }
    void optionalText(uint32_t tag, uint32_t presentTag, std::optional<std::string> Record::*field) {
        const FlatFile::Texts texts = file.texts(tag);
        const KeptArray<uint8_t> present = file.array<uint8_t>(presentTag);
        counted(texts.size());
        counted(present.size());
        if (records) {
            for (size_t i = 0; i < texts.size(); ++i) {
                // Where the flag is 0 the field stays empty, as the resize made it.
                if (present[i]) (*records)[i].*field = std::string(texts[i]);
            }
        }
    }
    template <class Code>
    void code(uint32_t tag, Code Record::*field, Code last) {
        const KeptArray<uint8_t> codes = file.array<uint8_t>(tag);
        counted(codes.size());
        for (size_t i = 0; i < codes.size(); ++i) {
            // Checked before the cast, so no record gets a value beyond the enumeration: with a
            // last code of 4, a 5 throws. The loop runs without records too, so counting also
            // refuses bad codes.
            if (codes[i] > uint8_t(last)) throw FlatFile::Mismatch(what);
            if (records) (*records)[i].*field = Code(codes[i]);
        }
    }
    template <class Number>
    void number(uint32_t tag, Number Record::*field) {
        const KeptArray<Number> numbers = file.array<Number>(tag);
        counted(numbers.size());
        if (records) {
            for (size_t i = 0; i < numbers.size(); ++i) (*records)[i].*field = numbers[i];
        }
    }

private:
    // With three ids the count becomes 3 and the records are resized to 3; a weights section of 2
    // then throws instead of leaving a record half filled.
    void counted(size_t size) {
        if (!count) {
            count = size;
            if (records) records->resize(size);
        } else if (*count != size) {
            throw FlatFile::Mismatch(what);
        }
    }
};

} // namespace

void addEdges(FlatFile::Writer& out, const std::vector<MemoryEdge>& edges) {
    forEachEdgeField(FieldWriter<MemoryEdge>{out, edges});
}

// All or nothing: a mismatch in a late field throws, and the edges read so far are dropped with
// the local vector.
std::vector<MemoryEdge> edgesIn(const FlatFile::Mapping& file) {
    std::vector<MemoryEdge> edges;
    forEachEdgeField(FieldReader<MemoryEdge>{file, &edges, "edges"});
    return edges;
}

size_t edgeCountIn(const FlatFile::Mapping& file) {
    FieldReader<MemoryEdge> reader{file, nullptr, "edges"};
    // Passed as a named object and taken by reference, so the count it gathers is still there to
    // read afterwards.
    forEachEdgeField(reader);
    return reader.count.value_or(0);
}

void addPicture(FlatFile::Writer& out, const std::vector<MemoryNode>& nodes) {
    forEachPictureField(FieldWriter<MemoryNode>{out, nodes});
}

// Fields outside the picture's list keep the defaults of MemoryNode, so these nodes serve for
// drawing and not as full records.
std::vector<MemoryNode> pictureIn(const FlatFile::Mapping& file) {
    std::vector<MemoryNode> nodes;
    forEachPictureField(FieldReader<MemoryNode>{file, &nodes, "picture"});
    return nodes;
}

} // namespace zavri::PreparedFile
