/*
 * Tests ZTL_SMALL_VECTOR, a 24-byte vector that keeps a few elements inside itself and moves to a
 * heap block when they no longer fit. The low bit of byte 0 tells the modes apart: inline, that
 * byte holds twice the size plus one, while on the heap the object is three pointers, begin, end
 * and limit. Layout is checked at compile time and by reading raw bytes, and the fixed cases cover
 * growth, aliasing, assignment and errors. Finally, run_differential applies random operations to
 * a vector and to MODEL, which predicts elements, capacity and mode.
 */
#include "ztl_small_vector_sys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "msg.h"

#if __has_include("ztl_bbox_sys.h")
#include "ztl_bbox_sys.h"
// Defined only when the box header is found, so the layout check and the test that use it drop out
// together without it.
#define LCHIP_TEST_HAVE_BBOX 1
#endif

namespace {

// Stand-ins with the size and alignment of the library's box and signal elements.
struct BOX_OF_SHORTS {
    // Four shorts need only 2-byte alignment, so the elements can start right after the tag byte
    // and one byte of padding.
    short lo_x, lo_y, hi_x, hi_y;
    bool operator==(const BOX_OF_SHORTS&) const = default;
};
// Never defined, since only a pointer to it is stored.
struct OTERM_STANDIN;
using SIGNAL = std::pair<OTERM_STANDIN*, bool>;

template <class T>
constexpr bool has_layout(std::size_t offset, std::size_t capacity) {
    using V = ZTL_SMALL_VECTOR<T>;
    // Elements start at the first offset past the tag byte that suits their alignment, and the
    // capacity is what fits in the rest of the 24 bytes.
    return sizeof(V) == 24 && V::INLINE_OFFSET == offset && V::INLINE_CAPACITY == capacity;
}
// (24 - 4) / 4 gives 5 ints; likewise (24 - 2) / 2 gives 11 shorts, and a 16-byte signal at offset
// 8 fits once.
static_assert(has_layout<int>(4, 5));
static_assert(has_layout<unsigned>(4, 5));
static_assert(has_layout<std::pair<int, int>>(4, 2));
static_assert(has_layout<unsigned short>(2, 11));
static_assert(has_layout<short>(2, 11));
static_assert(has_layout<BOX_OF_SHORTS>(2, 2));
static_assert(has_layout<SIGNAL>(8, 1));
#ifdef LCHIP_TEST_HAVE_BBOX
static_assert(has_layout<ZTL::BBOX<2, short, ZTL::DEFAULT_COORDINATE_SPACE>>(2, 2));
#endif
// std::vector moves its elements on reallocation only if their move cannot throw; otherwise it
// copies those that are copyable.
static_assert(std::is_nothrow_move_constructible_v<ZTL_SMALL_VECTOR<int>>);

using IVEC = ZTL_SMALL_VECTOR<int>;

// Any object may be inspected through unsigned char, so the tag can be read without going through
// the accessors.
const unsigned char* bytes_of(const void* v) { return static_cast<const unsigned char*>(v); }

// Copies out the k-th pointer-sized word, for k from 0 to 2. The words are meaningful as pointers
// only in heap mode.
template <class V>
void* word_of(const V& v, int k) {
    void* p;
    std::memcpy(&p, bytes_of(&v) + k * sizeof(void*), sizeof p);
    return p;
}

// Goes through begin and end, so it works in either mode and gives the tests a plain vector to
// compare.
template <class V>
std::vector<typename V::value_type> contents(const V& v) {
    return std::vector<typename V::value_type>(v.begin(), v.end());
}

TEST(ZtlSmallVector, InlineBytesHoldTagAndElementsAtTheirOffset) {
    IVEC v;
    EXPECT_EQ(bytes_of(&v)[0], 1);
    EXPECT_TRUE(v.is_inline());
    for (int i = 0; i < 5; ++i) {
        v.push_back(100 + i);
        // One element gives 3, two give 5, and five give 11.
        EXPECT_EQ(bytes_of(&v)[0], (i + 1) * 2 + 1);
        int stored;
        // Reads the element at its computed offset and not through data(), so a wrong offset
        // cannot cancel itself out.
        std::memcpy(&stored, bytes_of(&v) + 4 + 4 * i, sizeof stored);
        EXPECT_EQ(stored, 100 + i);
    }
    EXPECT_EQ(static_cast<const void*>(v.data()), static_cast<const void*>(bytes_of(&v) + 4));

    ZTL_SMALL_VECTOR<short> s;
    s.push_back(-1);
    EXPECT_EQ(bytes_of(&s)[0], 3);
    short stored;
    std::memcpy(&stored, bytes_of(&s) + 2, sizeof stored);
    EXPECT_EQ(stored, -1);

    ZTL_SMALL_VECTOR<SIGNAL> signals;
    signals.push_back({nullptr, true});
    EXPECT_EQ(static_cast<const void*>(signals.data()), static_cast<const void*>(bytes_of(&signals) + 8));
}

TEST(ZtlSmallVector, HeapWordsAreBeginEndLimit) {
    IVEC v;
    // The sixth push exceeds the 5 inline places and moves the elements to a block for 10.
    for (int i = 0; i < 6; ++i) v.push_back(i);
    EXPECT_FALSE(v.is_inline());
    // Byte 0 is now the low byte of the begin pointer on a little-endian machine, and an aligned
    // block address leaves its lowest bit clear.
    EXPECT_EQ(bytes_of(&v)[0] & 1, 0);
    EXPECT_EQ(word_of(v, 0), static_cast<void*>(v.data()));
    EXPECT_EQ(word_of(v, 1), static_cast<void*>(v.data() + 6));
    EXPECT_EQ(word_of(v, 2), static_cast<void*>(v.data() + 10));
}

// Capacity after each of the first pushes, from an empty inline vector.
template <class T>
std::vector<std::size_t> capacities_of_pushes(int n) {
    // Entry i of the result is the capacity after i + 1 pushes.
    ZTL_SMALL_VECTOR<T> v;
    std::vector<std::size_t> capacities;
    for (int i = 0; i < n; ++i) {
        v.push_back(T{});
        capacities.push_back(v.capacity());
    }
    return capacities;
}

TEST(ZtlSmallVector, PushBackDoublesFromTheInlineCapacity) {
    EXPECT_EQ(capacities_of_pushes<int>(11), (std::vector<std::size_t>{5, 5, 5, 5, 5, 10, 10, 10, 10, 10, 20}));
    EXPECT_EQ((capacities_of_pushes<std::pair<int, int>>(5)), (std::vector<std::size_t>{2, 2, 4, 4, 8}));
    EXPECT_EQ(capacities_of_pushes<SIGNAL>(3), (std::vector<std::size_t>{1, 2, 4}));
    const std::vector<std::size_t> shorts = capacities_of_pushes<short>(12);
    // The eleventh short still fits inline; the twelfth doubles 11 to 22.
    EXPECT_EQ(shorts[10], 11u);
    EXPECT_EQ(shorts[11], 22u);
}

TEST(ZtlSmallVector, RangeGrowthIsExactAndTheNextPushDoubles) {
    IVEC v{1, 2, 3, 4, 5};
    const int more[] = {6, 7, 8};
    // A range grows the block to just what is needed, 5 + 3 = 8, where single pushes would have
    // given 10.
    v.append(std::begin(more), std::end(more));
    EXPECT_EQ(v.capacity(), 8u);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    v.push_back(9);
    EXPECT_EQ(v.capacity(), 16u);
    // Repeated range appends reallocate to the exact size each time.
    IVEC w{1, 2, 3, 4, 5};
    for (std::size_t n = 6; n < 10; ++n) {
        w.append(std::begin(more), std::begin(more) + 1);
        EXPECT_EQ(w.capacity(), n);
    }
}

TEST(ZtlSmallVector, InsertAtBeginOfAFullVector) {
    IVEC v{1, 2, 3, 4, 5};
    // The insertion reallocates, so the returned position must point into the new block, not at
    // the address passed in.
    const int* pos = v.insert(v.begin(), 0);
    EXPECT_EQ(pos, v.begin());
    EXPECT_EQ(v.capacity(), 10u);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    pos = v.insert(v.begin() + 3, 9);
    EXPECT_EQ(*pos, 9);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 9, 3, 4, 5}));
    const int range[] = {7, 8};
    v.insert(v.end(), std::begin(range), std::end(range));
    // The range before brought the size to 9 of 10; these two need 11, so this insertion in the
    // middle also has to reallocate.
    v.insert(v.begin() + 1, std::begin(range), std::end(range));
    EXPECT_EQ(contents(v), (std::vector<int>{0, 7, 8, 1, 2, 9, 3, 4, 5, 7, 8}));
}

TEST(ZtlSmallVector, ErasingKeepsHeapModeAndCapacity) {
    IVEC v;
    for (int i = 0; i < 6; ++i) v.push_back(i);
    // Erasing the whole range does not bring the vector back inline, so later pushes reuse the
    // block.
    v.erase(v.begin(), v.end());
    EXPECT_FALSE(v.is_inline());
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.capacity(), 10u);
    v.push_back(1);
    v.pop_back();
    EXPECT_FALSE(v.is_inline());
    EXPECT_EQ(v.capacity(), 10u);

    IVEC w{1, 2, 3};
    // An empty range is valid: nothing moves and the position comes back unchanged.
    EXPECT_EQ(w.erase(w.begin() + 1, w.begin() + 1), w.begin() + 1);
    EXPECT_EQ(contents(w), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(bytes_of(&w)[0], 7);
    w.erase(w.begin());
    EXPECT_EQ(contents(w), (std::vector<int>{2, 3}));
}

TEST(ZtlSmallVector, HeapVectorWithNullWordsIsEmptyAndGrowsToOne) {
    alignas(IVEC) unsigned char storage[sizeof(IVEC)];
    IVEC* v = new (storage) IVEC;
    // With all bytes zero the inline bit is clear, so the object reads as heap mode with null
    // begin, end and limit.
    std::memset(storage, 0, sizeof storage);
    EXPECT_FALSE(v->is_inline());
    EXPECT_EQ(v->size(), 0u);
    EXPECT_EQ(v->capacity(), 0u);
    EXPECT_TRUE(v->empty());
    v->push_back(4);
    // Doubling a capacity of 0 would stay at 0, so the first growth has to go to 1.
    EXPECT_EQ(v->capacity(), 1u);
    v->push_back(5);
    EXPECT_EQ(v->capacity(), 2u);
    EXPECT_EQ(contents(*v), (std::vector<int>{4, 5}));
    // The storage is a plain byte array, so the destructor must be called by hand to release the
    // block.
    v->~IVEC();

    // Destroying a null heap vector frees nothing.
    IVEC* empty = new (storage) IVEC;
    // Overwriting the fresh vector loses nothing, because an empty inline vector owns no block.
    std::memset(storage, 0, sizeof storage);
    empty->~IVEC();
}

TEST(ZtlSmallVector, CopyAndMoveConstruction) {
    IVEC heap{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // capacity 11, from the range
    const IVEC copy(heap);
    EXPECT_EQ(copy.capacity(), 11u);
    EXPECT_EQ(contents(copy), contents(heap));
    IVEC small{1, 2};
    const IVEC small_copy(small);
    EXPECT_TRUE(small_copy.is_inline());
    EXPECT_EQ(small_copy.capacity(), 5u);

    // Remembered to show that the move hands over the block itself and does not copy the elements.
    const int* block = heap.data();
    const IVEC moved(std::move(heap));
    EXPECT_EQ(moved.data(), block);
    EXPECT_TRUE(heap.is_inline());
    // The source must be a proper empty inline vector again; had it kept the pointers, both
    // objects would free the same block.
    EXPECT_EQ(bytes_of(&heap)[0], 1);
    const IVEC moved_small(std::move(small));
    EXPECT_TRUE(moved_small.is_inline());
    EXPECT_EQ(contents(moved_small), (std::vector<int>{1, 2}));

    // A std::vector of small vectors reallocates by moving them.
    std::vector<IVEC> lists;
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 0 to 8, so both inline and heap vectors are carried along when the
        // outer vector reallocates.
        const std::vector<int> values(i % 9, i);
        lists.push_back(IVEC(values.begin(), values.end()));
    }
    for (int i = 0; i < 40; ++i) EXPECT_EQ(contents(lists[i]), std::vector<int>(i % 9, i));
}

// Assignment in every pairing of modes; ASan reports any double free or leak.
TEST(ZtlSmallVector, CopyAndMoveAssignmentAreSound) {
    const std::vector<int> short_list{1, 2, 3};
    const std::vector<int> long_list{1, 2, 3, 4, 5, 6, 7, 8};
    // Three elements stay inline and eight need the heap, which gives all four pairings of source
    // and target.
    for (const auto& source_values : {short_list, long_list}) {
        for (const auto& target_values : {short_list, long_list}) {
            const IVEC source(source_values.begin(), source_values.end());
            IVEC target(target_values.begin(), target_values.end());
            // Has to be read before the assignment, which may change the mode.
            const bool target_heap = !target.is_inline();
            target = source;
            EXPECT_EQ(contents(target), source_values);
            // A heap target keeps its block even for three elements; an inline one changes only if
            // the source has more than 5.
            EXPECT_EQ(!target.is_inline(), target_heap || source_values.size() > 5);

            IVEC donor(source);
            IVEC other(target_values.begin(), target_values.end());
            other = std::move(donor);
            EXPECT_EQ(contents(other), source_values);
            // Allows a donor that is inline afterwards, or one still on the heap with as many
            // elements as before.
            EXPECT_TRUE(donor.is_inline() || donor.size() == source_values.size());
        }
    }
    // Six elements put the vector on the heap, where freeing the target's block first would
    // destroy the source as well.
    IVEC self{1, 2, 3, 4, 5, 6};
    IVEC& alias = self;
    self = alias;
    self = std::move(alias);
    EXPECT_EQ(contents(self), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(ZtlSmallVector, PushAndAppendOfItsOwnElementsWhileGrowing) {
    IVEC v{1, 2, 3, 4, 5};
    // The argument refers into the inline bytes that the heap pointers are about to overwrite, so
    // its value must be saved before the switch.
    v.push_back(v[0]);  // inline -> heap
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2, 3, 4, 5, 1}));
    // Fills the block to 10 of 10, so that the next push must reallocate while its argument still
    // lies in the old block.
    for (int i = 0; i < 4; ++i) v.push_back(v.back());
    EXPECT_EQ(v.size(), v.capacity());
    v.push_back(v[2]);  // heap -> bigger heap
    EXPECT_EQ(v.back(), 3);

    IVEC w{1, 2, 3};
    w.append(w.begin(), w.end());  // inline -> heap of exactly 6
    EXPECT_EQ(contents(w), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(w.capacity(), 6u);
    w.append(w.begin(), w.end());  // heap -> heap
    EXPECT_EQ(contents(w), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    IVEC x{1, 2, 3};
    // The source range spans the insertion point, yet the values inserted must be those from
    // before any shifting: 1, then 1 2 3, then 2 3.
    x.insert(x.begin() + 1, x.begin(), x.end());
    EXPECT_EQ(contents(x), (std::vector<int>{1, 1, 2, 3, 2, 3}));
    x.insert(x.begin(), x.begin() + 1, x.begin() + 2);
    EXPECT_EQ(contents(x), (std::vector<int>{1, 1, 1, 2, 3, 2, 3}));
    // The source is the tail of the vector being overwritten, so its elements must be read before
    // they are lost.
    x.assign(x.begin() + 3, x.end());
    EXPECT_EQ(contents(x), (std::vector<int>{2, 3, 2, 3}));
}

TEST(ZtlSmallVector, AppendFromASinglePassWalk) {
    std::istringstream text("1 2 3 4 5 6 7");
    IVEC v{0};
    // A stream iterator can be walked only once, so measuring the range first would use up the
    // values.
    v.append(std::istream_iterator<int>(text), std::istream_iterator<int>());
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(v.capacity(), 10u);  // its length is unknown up front, so it grows element by element
}

#ifdef LCHIP_TEST_HAVE_BBOX
TEST(ZtlSmallVector, RegionBoxesGoToTheHeapAtTheThird) {
    using BOX = ZTL::BBOX<2, short, ZTL::DEFAULT_COORDINATE_SPACE>;
    ZTL_SMALL_VECTOR<BOX> boxes;
    boxes.push_back(BOX());
    boxes.push_back(BOX());
    EXPECT_TRUE(boxes.is_inline());
    EXPECT_EQ(bytes_of(&boxes)[0], 5);
    boxes.push_back(BOX());
    EXPECT_FALSE(boxes.is_inline());
    // The third box doubles the inline capacity of 2.
    EXPECT_EQ(boxes.capacity(), 4u);
    EXPECT_EQ(boxes.size(), 3u);
}
#endif

TEST(ZtlSmallVector, BadPositionsAndEmptyPopAreInternalErrors) {
    IVEC v;
    EXPECT_THROW(v.pop_back(), MSG_INTERNAL_ERROR_EXCEPTION);
    // A rejected pop must leave the tag as it was; lowering it by one element would corrupt the
    // size.
    EXPECT_EQ(bytes_of(&v)[0], 1);
    EXPECT_THROW(v.back(), MSG_INTERNAL_ERROR_EXCEPTION);
    v.push_back(1);
    // The index equals the size, the first value out of range.
    EXPECT_THROW(v[1], MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(v.insert(v.begin() + 2, 5), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(v.erase(v.end()), MSG_INTERNAL_ERROR_EXCEPTION);
    // The range runs backwards, although each end is a valid position by itself.
    EXPECT_THROW(v.erase(v.begin() + 1, v.begin()), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(contents(v), (std::vector<int>{1}));

    IVEC heap{1, 2, 3, 4, 5, 6};
    // Leaves an empty vector in heap mode, so the pop check is also made where the size comes from
    // the pointers and not from the tag.
    heap.clear();
    EXPECT_THROW(heap.pop_back(), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(heap.size(), 0u);
    EXPECT_EQ(heap.capacity(), 6u);
    try {
        heap.pop_back();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.path, "h/ztl_small_vector_sys");
        EXPECT_EQ(e.tag, "LCHIP");
    }
}

// The reference: the elements plus the capacity and mode the growth rules predict.
template <class T>
struct MODEL {
    std::vector<T> elements;
    std::size_t capacity = ZTL_SMALL_VECTOR<T>::INLINE_CAPACITY;
    // Once set it stays set, since no operation returns a vector to inline mode; only a fresh
    // MODEL clears it.
    bool heap = false;

    // Call it before changing the elements, because it works from their present number. With 5 of
    // 5 in use, one more element gives a capacity of 10, while a range of 3 gives 8. Whatever fits
    // changes nothing.
    void grow_for(std::size_t n, bool by_one) {
        if (elements.size() + n <= capacity) return;
        capacity = by_one ? (capacity == 0 ? 1 : 2 * capacity) : elements.size() + n;
        heap = true;
    }
};

template <class T>
T random_value(std::mt19937& rng) {
    // A pair cannot be made from a single number, so the branch is chosen at compile time. The
    // plain values, -100 to 99, also fit in a short.
    if constexpr (std::is_same_v<T, std::pair<int, int>>)
        return {int(rng() % 100) - 50, int(rng() % 7)};
    else
        return T(int(rng() % 200) - 100);
}

template <class T>
void run_differential(unsigned seed) {
    using V = ZTL_SMALL_VECTOR<T>;
    std::mt19937 rng(seed);
    V v;
    MODEL<T> model;
    // Lives through the whole run, so its own mode and capacity vary between assignments.
    V other;  // a second vector for assignments
    for (int step = 0; step < 4000; ++step) {
        const unsigned op = rng() % 12;
        const std::size_t size = model.elements.size();
        // Up to 6 elements, one more than the inline capacity for int, so a range alone can force
        // a vector onto the heap.
        std::vector<T> range(rng() % 7);
        for (T& x : range) x = random_value<T>(rng);
        switch (op) {
            case 0:
            case 1: {
                const T x = random_value<T>(rng);
                model.grow_for(1, true);
                model.elements.push_back(x);
                v.push_back(x);
                break;
            }
            case 2:
                if (size != 0) {
                    model.elements.pop_back();
                    v.pop_back();
                }
                break;
            case 3: {
                // The position may equal the size, which covers insertion at the end.
                const std::size_t pos = rng() % (size + 1);
                const T x = random_value<T>(rng);
                model.grow_for(1, true);
                model.elements.insert(model.elements.begin() + pos, x);
                v.insert(v.begin() + pos, x);
                break;
            }
            case 4: {
                model.grow_for(range.size(), false);
                model.elements.insert(model.elements.end(), range.begin(), range.end());
                v.append(range.begin(), range.end());
                break;
            }
            case 5: {
                const std::size_t pos = rng() % (size + 1);
                model.grow_for(range.size(), false);
                model.elements.insert(model.elements.begin() + pos, range.begin(), range.end());
                v.insert(v.begin() + pos, range.begin(), range.end());
                break;
            }
            case 6: {
                // Cleared before predicting growth, because assign replaces the elements and only
                // the new count has to fit.
                model.elements.clear();
                model.grow_for(range.size(), false);
                model.elements = range;
                v.assign(range.begin(), range.end());
                break;
            }
            case 7: {
                const std::size_t first = rng() % (size + 1);
                // Lies between first and the size inclusive, so empty ranges and whole tails both
                // occur.
                const std::size_t last = first + rng() % (size - first + 1);
                model.elements.erase(model.elements.begin() + first, model.elements.begin() + last);
                v.erase(v.begin() + first, v.begin() + last);
                break;
            }
            case 8:
                // Clears only one time in four, so vectors have a chance to grow long.
                if (rng() % 4 == 0) {
                    model.elements.clear();
                    v.clear();
                }
                break;
            case 9: {  // own elements appended
                const std::size_t first = rng() % (size + 1);
                // The model works from a separate copy, because std::vector may not insert a range
                // of its own elements; the tested vector gets the aliased range directly.
                const std::vector<T> own(model.elements.begin() + first, model.elements.end());
                model.grow_for(own.size(), false);
                model.elements.insert(model.elements.end(), own.begin(), own.end());
                v.append(v.begin() + first, v.end());
                break;
            }
            case 10: {  // copy assignment keeps the target's storage
                other.assign(range.begin(), range.end());
                v = other;
                model.elements.clear();
                model.grow_for(range.size(), false);
                model.elements = range;
                break;
            }
            case 11: {  // copy construction, then move assignments through a third vector
                V copy(v);
                // A copy is sized for its elements and not for the source's capacity: 7 ints in a
                // block for 20 give a copy with capacity 7.
                const std::size_t copy_capacity = std::max(V::INLINE_CAPACITY, size);
                ASSERT_EQ(copy.capacity(), copy_capacity) << "seed " << seed << " step " << step;
                V target(range.begin(), range.end());
                std::size_t target_capacity = std::max(V::INLINE_CAPACITY, range.size());
                bool target_heap = range.size() > V::INLINE_CAPACITY;
                target = std::move(copy);  // a heap block is taken over, inline elements copied
                if (size > V::INLINE_CAPACITY) {
                    target_capacity = copy_capacity;
                    target_heap = true;
                }
                v = std::move(target);
                // A heap target gives v its block and its capacity, otherwise v keeps its own
                // storage. With 3 ints in v and a range of 6, target is on the heap with capacity
                // 6, receives the 3 elements, and v ends up on the heap with capacity 6.
                if (target_heap) {
                    model.capacity = target_capacity;
                    model.heap = true;
                }
                break;
            }
        }
        ASSERT_EQ(contents(v), model.elements) << "seed " << seed << " step " << step << " op " << op;
        ASSERT_EQ(v.capacity(), model.capacity) << "seed " << seed << " step " << step << " op " << op;
        ASSERT_EQ(v.is_inline(), !model.heap) << "seed " << seed << " step " << step << " op " << op;
        if (model.elements.size() > 40 && rng() % 8 == 0) {  // start over to revisit inline mode
            // Destroying the vector frees its block, and building a new one in the same place is
            // how the run gets back to inline mode.
            v.~V();
            new (&v) V;
            model = MODEL<T>();
        }
    }
}

TEST(ZtlSmallVector, RandomOperationsMatchTheReference) {
    // Fixed seeds make each run repeatable, and the three element types cover inline capacities of
    // 5, 2 and 11.
    for (const unsigned seed : {1u, 2u, 3u, 20240611u}) {
        run_differential<int>(seed);
        run_differential<std::pair<int, int>>(seed);
        run_differential<short>(seed);
    }
}

}  // namespace
