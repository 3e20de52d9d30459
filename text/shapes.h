// The byte shuffles of the mixed-width conversions (decode_vectors.h, encode_vectors.h), made by
// the compiler.
//
// After Lemire and Keiser, "Transcoding billions of Unicode characters per second with SIMD
// instructions" (Software: Practice and Experience, 2022): where the characters of a block have
// different widths, which bytes belong to which character follows from the places of their lead
// bytes alone, so a table indexed by those places gives the shuffle that moves each character
// into a lane of its own. This file makes those tables; the vector scans use them.
#ifndef ENVLIST_TEXT_SHAPES_H
#define ENVLIST_TEXT_SHAPES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace text::shapes {

// Decoding: four characters of one to three bytes from 16 bytes of UTF-8.
//
// The index is a mask of 12 bits: bit i - 1 set where byte i (1..12) is no continuation byte, so
// that a character starts there. (Byte 0 is taken to start one.) The characters are read from
// byte 0 on, each up to the next start; a character of more than three bytes, or one whose end
// the mask does not show, ends the shape early: it has `count` < 4 characters. The shuffle puts
// character k in 32-bit lane k, its last byte lowest, the one before it above, the lead of a
// three-byte character above that, and zeros elsewhere: lanes from `count` on are all zero.
inline constexpr std::size_t decode_index_bits = 12;

// A lane holds a valid character where its bytes, read as one number t, lie in the range of
// its length: above < t < below. One byte 01..7F; two bytes C280..DFBF (no overlong form);
// three bytes E0A080..EFBFBF (and no surrogate, which the decoder checks on the code point).
// Continuation bytes are continuation bytes by the shape itself, so the range checks the lead
// byte and overlong forms. Lanes past the shape's end have an empty range.
struct DecodeShape {
    std::array<std::uint8_t, 16> shuffle;
    std::array<std::int32_t, 4> above;
    std::array<std::int32_t, 4> below;
    std::array<std::uint8_t, 4> ends;  // ends[k]: the bytes of the first k + 1 characters (at most `count`)
    std::uint8_t count;
};

// The shapes, one for each sequence of up to four lengths (1 + 3 + 9 + 27 + 81 of them).
inline constexpr std::size_t decode_shape_count = 121;

struct DecodeTables {
    std::array<std::uint8_t, std::size_t{1} << decode_index_bits> shape_of;  // by the mask
    std::array<DecodeShape, decode_shape_count> shapes;
};

constexpr DecodeTables make_decode_tables()
{
    DecodeTables t{};
    bool made[decode_shape_count] = {};
    constexpr std::uint8_t zero = 0x80;  // a shuffle index that gives a zero byte
    for (std::size_t mask = 0; mask < t.shape_of.size(); ++mask) {
        // The lengths of the characters the mask shows, up to four.
        std::size_t lengths[4] = {};
        std::size_t count = 0;
        std::size_t start = 0;
        while (count < 4) {
            std::size_t next = start + 1;
            while (next <= decode_index_bits && (mask >> (next - 1) & 1) == 0) {
                ++next;
            }
            if (next > decode_index_bits || next - start > 3) {
                break;  // a character of more than three bytes, or one with its end unseen
            }
            lengths[count++] = next - start;
            start = next;
        }
        // The shape's number: its place among the sequences of its count, after the shorter ones.
        std::size_t id = 0;
        std::size_t first_of_count = 0;
        std::size_t power = 1;
        for (std::size_t k = 0; k < count; ++k) {
            first_of_count += power;
            power *= 3;
        }
        power = 1;
        for (std::size_t k = 0; k < count; ++k) {
            id += (lengths[k] - 1) * power;
            power *= 3;
        }
        id += first_of_count;
        t.shape_of[mask] = static_cast<std::uint8_t>(id);
        if (made[id]) {
            continue;  // many masks share a shape: it is made once
        }
        made[id] = true;

        DecodeShape& shape = t.shapes[id];
        shape.shuffle.fill(zero);
        shape.count = static_cast<std::uint8_t>(count);
        std::size_t at = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            if (k < count) {
                const std::size_t last = at + lengths[k] - 1;
                for (std::size_t b = 0; b < lengths[k]; ++b) {
                    shape.shuffle[4 * k + b] = static_cast<std::uint8_t>(last - b);
                }
                constexpr std::int32_t ranges[][2] = {{0x00, 0x80}, {0xC27F, 0xE000}, {0xE0A07F, 0xF00000}};
                shape.above[k] = ranges[lengths[k] - 1][0];
                shape.below[k] = ranges[lengths[k] - 1][1];
                at += lengths[k];
            }
            if (k >= count) {
                shape.above[k] = 0;
                shape.below[k] = 0;
            }
            shape.ends[k] = static_cast<std::uint8_t>(at);
        }
    }
    return t;
}

inline constexpr DecodeTables decode_tables = make_decode_tables();

// Encoding: four units of the BMP, each as one, two or three bytes of UTF-8 in the low bytes of a
// 32-bit lane, packed together. The index: bit k set where unit k takes two bytes or more, bit
// 4 + k where it takes three. The shuffle takes each lane's bytes in order, the lanes one after
// the other, and gives zeros after them.
struct EncodeTables {
    std::array<std::array<std::uint8_t, 16>, 256> shuffles;
};

constexpr EncodeTables make_encode_tables()
{
    EncodeTables t{};
    for (std::size_t index = 0; index < t.shuffles.size(); ++index) {
        std::array<std::uint8_t, 16>& shuffle = t.shuffles[index];
        shuffle.fill(0x80);
        std::size_t at = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t length = 1 + (index >> k & 1) + (index >> (4 + k) & 1);
            for (std::size_t b = 0; b < length; ++b) {
                shuffle[at++] = static_cast<std::uint8_t>(4 * k + b);
            }
        }
    }
    return t;
}

inline constexpr EncodeTables encode_tables = make_encode_tables();

}  // namespace text::shapes

#endif
