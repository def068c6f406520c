/*
 * Turns patch sets into one string of bytes and back. The bytes carry no field names or tags, so
 * encode_patch_sets and decode_patch_sets, and the write and read functions under them, must
 * handle the fields in the same order. The full key comes first and is compared before the rest is
 * read. Reader throws on malformed input, decode_patch_sets turns the exception into its problem
 * text, and the sets are handed over only once the whole record has been read. What the values
 * mean is left to check_patch_sets.
 */
#include "patch_set_record.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// Appends to one string: integers take one to ten bytes, doubles eight, and texts and lists stand
// behind their count.
class Writer {
public:
    std::string bytes;

    void whole(long long value)
    {
        // Zigzag: small negative values (the -1 of fresh patches) stay short.
        std::uint64_t u = (static_cast<std::uint64_t>(value) << 1) ^
                          static_cast<std::uint64_t>(value >> 63);
        // Seven bits go into each byte, lowest first, and the top bit says that more follow. 300
        // becomes 600 by zigzag and is written as 0xd8 0x04; -1 becomes 1 and takes one byte.
        while (u >= 0x80) {
            bytes += static_cast<char>((u & 0x7f) | 0x80);
            u >>= 7;
        }
        bytes += static_cast<char>(u);
    }
    // Keeps the exact bits, because check_patches compares densities for equality. The shifts put
    // the lowest byte first whatever the host's byte order: 1.0 is six zero bytes, then 0xf0 0x3f.
    void real(double value)
    {
        std::uint64_t u = 0;
        std::memcpy(&u, &value, sizeof u);
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>((u >> (8 * i)) & 0xff);
    }
    // The length in front lets a text hold any byte, zero included, as the image files need.
    void text(const std::string& value)
    {
        whole(static_cast<long long>(value.size()));
        bytes += value;
    }
    void ints(const std::vector<int>& values)
    {
        whole(static_cast<long long>(values.size()));
        for (int v : values)
            whole(v);
    }
};

// Reads what Writer wrote; throws on anything short or out of range, which
// decode_patch_sets turns into "no record". Every container it makes is
// charged against record_memory_limit before it is made.
class Reader {
public:
    // Keeps a reference, so the string must outlive the Reader; do not pass a temporary.
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}

    long long whole()
    {
        std::uint64_t u = 0;
        for (int shift = 0;; shift += 7) {
            // Shifts 0 to 63 make ten bytes, enough for 64 bits, so an eleventh is refused. The
            // test of at_ covers input that ends while the top bit still promises more.
            if (shift > 63 || at_ >= bytes_.size())
                throw std::runtime_error("ends inside a number or has one too long");
            const auto byte = static_cast<unsigned char>(bytes_[at_++]);
            u |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                break;
        }
        // Undoes the zigzag, whose lowest bit is the sign: 600 gives 300, and 1 gives 0 xor all
        // ones, which is -1.
        return static_cast<long long>((u >> 1) ^ (~(u & 1) + 1));
    }
    int integer()
    {
        const long long v = whole();
        // Without this test a large value would be cut to some other int, which could then pass as
        // valid.
        if (v < INT32_MIN || v > INT32_MAX)
            throw std::runtime_error("holds a number beyond the range of its field");
        return static_cast<int>(v);
    }
    // A count of items of at least `item_bytes` bytes each that still fit,
    // each taking `item_memory` bytes once read.
    std::size_t count(std::size_t item_bytes, std::size_t item_memory)
    {
        const long long n = whole();
        if (n < 0 || static_cast<std::uint64_t>(n) * item_bytes > bytes_.size() - at_)
            throw std::runtime_error("holds a count beyond its bytes");
        charge(static_cast<std::size_t>(n), item_memory);
        return static_cast<std::size_t>(n);
    }
    void charge(std::size_t items, std::size_t item_memory)
    {
        // items <= bytes left, so the product cannot overflow on 64 bits.
        const std::size_t memory = items * item_memory;
        // charged_ does not pass the limit, so the subtraction cannot wrap; a refused charge
        // leaves it unchanged.
        if (memory > record_memory_limit - charged_)
            throw std::runtime_error("would take more than " +
                                     std::to_string(record_memory_limit >> 20) +
                                     " MiB of records");
        charged_ += memory;
    }
    double real()
    {
        // at_ stays at or below the size, so this subtraction does not wrap either.
        if (bytes_.size() - at_ < 8)
            throw std::runtime_error("ends inside a number");
        std::uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_++])) << (8 * i);
        double value = 0;
        std::memcpy(&value, &u, sizeof value);
        return value;
    }
    // Texts take their bytes, which the input holds already: not charged.
    std::string text()
    {
        // A character takes one byte, so count also makes sure that the text and the step of at_
        // end inside the input.
        const std::size_t n = count(1, 0);
        std::string value = bytes_.substr(at_, n);
        at_ += n;
        return value;
    }
    std::vector<int> ints()
    {
        std::vector<int> values(count(1, sizeof(int)));
        for (int& v : values)
            v = integer();
        return values;
    }
    bool done() const { return at_ == bytes_.size(); }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
    std::size_t charged_ = 0;  // memory of the containers made so far
};

// What a node of an ordered map or set takes besides its value.
constexpr std::size_t tree_node = 32;

// Writes the whole tile array, cells beyond the patch's own rows and columns included, so that
// check_patch can later see whether those are 0.
void write_patch(Writer& w, const Patch& p)
{
    w.whole(p.rows);
    w.whole(p.cols);
    for (const auto& row : p.tile)
        for (int t : row)
            w.whole(t);
    for (int s : p.side)
        w.whole(s);
    w.real(p.density);
    w.whole(p.use_count);
    w.whole(p.class_id);
    w.whole(p.index);
}

Patch read_patch(Reader& r)
{
    // Any int is accepted in these fields; their ranges depend on the run and are left to
    // check_patch.
    Patch p;
    p.rows = r.integer();
    p.cols = r.integer();
    for (auto& row : p.tile)
        for (int& t : row)
            t = r.integer();
    for (int& s : p.side)
        s = r.integer();
    p.density = r.real();
    p.use_count = r.integer();
    p.class_id = r.integer();
    p.index = r.integer();
    return p;
}

void write_patches(Writer& w, const std::vector<Patch>& patches)
{
    w.whole(static_cast<long long>(patches.size()));
    for (const Patch& p : patches)
        write_patch(w, p);
}

std::vector<Patch> read_patches(Reader& r)
{
    // A patch takes at least 113 bytes: 109 numbers and one double.
    std::vector<Patch> patches(r.count(113, sizeof(Patch)));
    for (Patch& p : patches)
        p = read_patch(r);
    return patches;
}

void write_lists(Writer& w, const std::vector<std::vector<int>>& lists)
{
    w.whole(static_cast<long long>(lists.size()));
    for (const auto& list : lists)
        w.ints(list);
}

std::vector<std::vector<int>> read_lists(Reader& r)
{
    // An empty list still takes the byte of its own count, hence at least one byte for each list.
    std::vector<std::vector<int>> lists(r.count(1, sizeof(std::vector<int>)));
    for (auto& list : lists)
        list = r.ints();
    return lists;
}

void write_int_map(Writer& w, const std::map<int, int>& map)
{
    w.whole(static_cast<long long>(map.size()));
    for (const auto& [key, value] : map) {
        w.whole(key);
        w.whole(value);
    }
}

std::map<int, int> read_int_map(Reader& r)
{
    std::map<int, int> map;
    for (std::size_t n = r.count(2, tree_node + sizeof(std::pair<const int, int>)); n > 0; --n) {
        // The key has a statement of its own because C++ leaves the order of evaluating arguments
        // open, and the two reads must follow the order of writing. Written keys ascend, so the
        // hint at the end fits.
        const int key = r.integer();
        map.emplace_hint(map.end(), key, r.integer());
    }
    return map;
}

// True when sq_index can be rebuilt from sq alone. A sequence that occurs twice in sq gives false,
// as one map key cannot name two positions.
bool index_is_inverse(const PatchGroup& g)
{
    if (g.sq_index.size() != g.sq.size())
        return false;
    for (std::size_t i = 0; i < g.sq.size(); ++i) {
        const auto found = g.sq_index.find(g.sq[i]);
        if (found == g.sq_index.end() || found->second != static_cast<int>(i))
            return false;
    }
    return true;
}

void write_group(Writer& w, const PatchGroup& g)
{
    w.whole(g.side_choices_lr);
    w.whole(g.side_choices_tb);
    w.whole(g.tiles_per_side);
    write_lists(w, g.sq);
    const bool inverse = index_is_inverse(g);
    // 1 means that the index is left out, which saves writing each sequence twice; after 0 the
    // pairs follow.
    w.whole(inverse ? 1 : 0);
    if (!inverse) {
        w.whole(static_cast<long long>(g.sq_index.size()));
        for (const auto& [sequence, index] : g.sq_index) {
            w.ints(sequence);
            w.whole(index);
        }
    }
    write_patches(w, g.patch);
    write_patches(w, g.patch1);
    write_lists(w, g.choose_sq);
    w.whole(g.used_number);
    w.whole(g.total_classes_num);
    w.whole(static_cast<long long>(g.class_ids.size()));
    for (int id : g.class_ids)
        w.whole(id);
    write_int_map(w, g.class_times);
    write_int_map(w, g.patch_times);
}

PatchGroup read_group(Reader& r)
{
    PatchGroup g;
    g.side_choices_lr = r.integer();
    g.side_choices_tb = r.integer();
    g.tiles_per_side = r.integer();
    g.sq = read_lists(r);
    if (r.integer() == 1) {
        // Each node copies its sequence.
        std::size_t ints = 0;
        // Summed first, so that the limit is tested before the copies are made.
        for (const auto& sequence : g.sq)
            ints += sequence.size();
        r.charge(g.sq.size(), tree_node + sizeof(std::pair<const std::vector<int>, int>));
        r.charge(ints, sizeof(int));
        for (std::size_t i = 0; i < g.sq.size(); ++i)
            g.sq_index.emplace(g.sq[i], static_cast<int>(i));
    } else {
        for (std::size_t n = r.count(2, tree_node + sizeof(std::pair<const std::vector<int>, int>));
             n > 0; --n) {
            // Read ahead of the assignment, whose right side C++17 evaluates first: with both
            // reads in one statement the index would be taken from the sequence's bytes.
            std::vector<int> sequence = r.ints();
            g.sq_index[std::move(sequence)] = r.integer();
        }
    }
    g.patch = read_patches(r);
    g.patch1 = read_patches(r);
    g.choose_sq = read_lists(r);
    g.used_number = r.integer();
    g.total_classes_num = r.integer();
    // The ids were written in the set's ascending order, so inserting at the end needs no search.
    for (std::size_t n = r.count(1, tree_node + sizeof(int)); n > 0; --n)
        g.class_ids.insert(g.class_ids.end(), r.integer());
    g.class_times = read_int_map(r);
    g.patch_times = read_int_map(r);
    return g;
}

} // namespace

std::string encode_patch_sets(const SharedPatchSets& sets, const std::string& key)
{
    Writer w;
    w.text(key);
    w.whole(static_cast<long long>(sets.groups.size()));
    for (const PatchGroup& g : sets.groups)
        write_group(w, g);
    w.whole(static_cast<long long>(sets.sort_density.size()));
    for (const DensityPreset& preset : sets.sort_density) {
        w.whole(static_cast<long long>(preset.values.size()));
        for (double v : preset.values)
            w.real(v);
        w.whole(preset.weight);
    }
    w.whole(static_cast<long long>(sets.density_situ.size()));
    for (const auto& row : sets.density_situ) {
        w.whole(static_cast<long long>(row.size()));
        for (double v : row)
            w.real(v);
    }
    w.text(sets.console);
    w.whole(static_cast<long long>(sets.files.size()));
    for (const auto& [name, bytes] : sets.files) {
        w.text(name);
        w.text(bytes);
    }
    // A plain return would copy a member of a local object; the move spares a second copy of the
    // whole record.
    return std::move(w.bytes);
}

DecodedPatchSets decode_patch_sets(const std::string& bytes, const std::string& key)
{
    DecodedPatchSets decoded;
    try {
        Reader r(bytes);
        // The entry's name is a hash of the key, which two keys can share; the full text settles
        // whose record it is.
        if (r.text() != key) {
            decoded.problem = "was made for other settings";
            return decoded;
        }
        SharedPatchSets sets;
        sets.groups.resize(r.count(1, sizeof(PatchGroup)));
        for (PatchGroup& g : sets.groups)
            g = read_group(r);
        sets.sort_density.resize(r.count(1, sizeof(DensityPreset)));
        for (DensityPreset& preset : sets.sort_density) {
            preset.values.resize(r.count(8, sizeof(double)));
            for (double& v : preset.values)
                v = r.real();
            preset.weight = r.integer();
        }
        sets.density_situ.resize(r.count(1, sizeof(std::vector<double>)));
        for (auto& row : sets.density_situ) {
            row.resize(r.count(8, sizeof(double)));
            for (double& v : row)
                v = r.real();
        }
        sets.console = r.text();
        for (std::size_t n = r.count(2, sizeof(sets.files[0])); n > 0; --n) {
            // The name is read in its own statement for the same reason as the keys in
            // read_int_map.
            std::string name = r.text();
            sets.files.emplace_back(std::move(name), r.text());
        }
        // Leftover bytes show that the layout read is not the one written, even though each field
        // could be read.
        if (!r.done()) {
            decoded.problem = "goes on after the end of its record";
            return decoded;
        }
        // The flag is not in the record: store_patch_sets writes only made sets, so a complete
        // record implies it.
        sets.made = true;
        decoded.sets = std::move(sets);
    } catch (const std::exception& error) {
        // Also catches a failed allocation. The sets are assigned as the last step, so the caller
        // gets a problem text and no half-read sets.
        decoded.problem = error.what();
    }
    return decoded;
}
