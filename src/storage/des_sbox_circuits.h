// Gate circuits of the eight DES S-boxes for the bitsliced form: AND, OR,
// XOR, AND-NOT and NOT over words that hold one bit of many blocks each.
// Inputs a1-a6 are the S-box's input bits in the standard's order (a1 and
// a6 select the row); o1-o4 receive the bits of its value, o1 the most
// significant, by XOR. Written by tools/des_sbox_search.cc (40 tries,
// search depth 3); do not edit.
#ifndef VQ_STORAGE_DES_SBOX_CIRCUITS_H_
#define VQ_STORAGE_DES_SBOX_CIRCUITS_H_

#if defined(__GNUC__)
#define VQ_SBOX_INLINE inline __attribute__((always_inline))
#else
#define VQ_SBOX_INLINE inline
#endif

namespace vq::des::circuits {

// S1: 63 gates.
template <typename V>
VQ_SBOX_INLINE constexpr void SBox1(const V& a1, const V& a2, const V& a3, const V& a4, const V& a5,
                                    const V& a6, V& o1, V& o2, V& o3, V& o4) {
  const V x6 = ~a3;
  const V x7 = a4 ^ a1;
  const V x8 = x7 & ~a6;
  const V x9 = x6 ^ x8;
  const V x10 = x8 | a4;
  const V x11 = a1 & a6;
  const V x12 = x10 ^ x11;
  const V x13 = x10 & a1;
  const V x14 = x13 & a3;
  const V x15 = x12 ^ x14;
  const V x16 = x15 & ~a5;
  const V x17 = x9 ^ x16;
  const V x18 = x17 ^ x15;
  const V x19 = x18 & a5;
  const V x20 = a3 ^ x19;
  const V x21 = x15 & ~a3;
  const V x22 = x20 ^ x21;
  const V x23 = x18 & ~x12;
  const V x24 = x23 & a6;
  const V x25 = x22 ^ x24;
  const V x26 = x25 & ~a2;
  const V x27 = x17 ^ x26;
  const V x28 = x21 | a6;
  const V x29 = x28 & ~a1;
  const V x30 = x18 ^ x29;
  const V x31 = x22 | x13;
  const V x32 = x31 & a5;
  const V x33 = x30 ^ x32;
  const V x34 = x23 | x7;
  const V x35 = a1 & ~x30;
  const V x36 = x35 & a5;
  const V x37 = x34 ^ x36;
  const V x38 = x37 & a2;
  const V x39 = x33 ^ x38;
  const V x40 = x29 ^ x9;
  const V x41 = a5 & a4;
  const V x42 = x40 ^ x41;
  const V x43 = x37 ^ x26;
  const V x44 = x9 & a4;
  const V x45 = x43 ^ x44;
  const V x46 = x45 & ~a2;
  const V x47 = x42 ^ x46;
  const V x48 = ~x17;
  const V x49 = x47 & a5;
  const V x50 = x48 ^ x49;
  const V x51 = x41 | x28;
  const V x52 = x51 & a2;
  const V x53 = x50 ^ x52;
  const V x54 = x53 & ~a6;
  const V x55 = x47 ^ x54;
  const V x56 = x53 ^ x26;
  const V x57 = x45 | x18;
  const V x58 = x57 & ~a5;
  const V x59 = x56 ^ x58;
  const V x60 = x55 ^ x50;
  const V x61 = x57 ^ x50;
  const V x62 = x61 & a5;
  const V x63 = x60 ^ x62;
  const V x64 = x44 | x30;
  const V x65 = x64 & a4;
  const V x66 = x63 ^ x65;
  const V x67 = x66 & ~a6;
  const V x68 = x59 ^ x67;
  o1 ^= x39;
  o2 ^= x68;
  o3 ^= x27;
  o4 ^= x55;
}

// S2: 57 gates.
template <typename V>
VQ_SBOX_INLINE constexpr void SBox2(const V& a1, const V& a2, const V& a3, const V& a4, const V& a5,
                                    const V& a6, V& o1, V& o2, V& o3, V& o4) {
  const V x6 = a1 & ~a6;
  const V x7 = a5 ^ x6;
  const V x8 = a2 & ~a4;
  const V x9 = x7 ^ x8;
  const V x10 = x7 | x6;
  const V x11 = x10 & a1;
  const V x12 = a6 ^ x11;
  const V x13 = x12 & a3;
  const V x14 = x9 ^ x13;
  const V x15 = x10 & a4;
  const V x16 = ~a3;
  const V x17 = x16 & ~a6;
  const V x18 = x15 ^ x17;
  const V x19 = x12 & ~x18;
  const V x20 = x19 & a1;
  const V x21 = x18 ^ x20;
  const V x22 = x21 & ~a2;
  const V x23 = x14 ^ x22;
  const V x24 = x19 ^ a4;
  const V x25 = x10 & a3;
  const V x26 = x24 ^ x25;
  const V x27 = x23 & a1;
  const V x28 = x12 ^ x27;
  const V x29 = x28 & a2;
  const V x30 = x26 ^ x29;
  const V x31 = x18 & a1;
  const V x32 = x17 ^ x31;
  const V x33 = x7 & ~x18;
  const V x34 = x33 & a2;
  const V x35 = x32 ^ x34;
  const V x36 = x35 & ~a6;
  const V x37 = x30 ^ x36;
  const V x38 = x29 | a3;
  const V x39 = x38 & a2;
  const V x40 = x9 ^ x39;
  const V x41 = ~x29;
  const V x42 = x41 & ~a4;
  const V x43 = x40 ^ x42;
  const V x44 = ~x18;
  const V x45 = x44 & ~a3;
  const V x46 = a1 ^ x45;
  const V x47 = a3 & ~x42;
  const V x48 = x47 & a2;
  const V x49 = x46 ^ x48;
  const V x50 = x49 & a6;
  const V x51 = x43 ^ x50;
  const V x52 = x38 ^ a2;
  const V x53 = a4 & ~a5;
  const V x54 = x52 ^ x53;
  const V x55 = a5 & ~a6;
  const V x56 = x54 ^ x55;
  const V x57 = x46 ^ x26;
  const V x58 = x37 & ~x33;
  const V x59 = x58 & ~a4;
  const V x60 = x57 ^ x59;
  const V x61 = x60 & ~a1;
  const V x62 = x56 ^ x61;
  o1 ^= x23;
  o2 ^= x51;
  o3 ^= x62;
  o4 ^= x37;
}

// S3: 57 gates.
template <typename V>
VQ_SBOX_INLINE constexpr void SBox3(const V& a1, const V& a2, const V& a3, const V& a4, const V& a5,
                                    const V& a6, V& o1, V& o2, V& o3, V& o4) {
  const V x6 = a6 ^ a3;
  const V x7 = a6 | a4;
  const V x8 = x7 & a1;
  const V x9 = x6 ^ x8;
  const V x10 = a4 ^ a3;
  const V x11 = x10 & ~a1;
  const V x12 = a1 ^ x11;
  const V x13 = x12 & ~a5;
  const V x14 = x9 ^ x13;
  const V x15 = x14 & ~x6;
  const V x16 = x9 & a4;
  const V x17 = x15 ^ x16;
  const V x18 = x17 & a1;
  const V x19 = a2 ^ x18;
  const V x20 = x19 & a2;
  const V x21 = x14 ^ x20;
  const V x22 = x10 ^ a5;
  const V x23 = x21 | x16;
  const V x24 = x23 & ~a1;
  const V x25 = x22 ^ x24;
  const V x26 = x24 | a1;
  const V x27 = x26 & ~a6;
  const V x28 = x25 ^ x27;
  const V x29 = ~x26;
  const V x30 = x29 | x23;
  const V x31 = x27 | x22;
  const V x32 = x31 & ~a4;
  const V x33 = x30 ^ x32;
  const V x34 = x33 & a3;
  const V x35 = x29 ^ x34;
  const V x36 = x35 & ~a2;
  const V x37 = x28 ^ x36;
  const V x38 = x33 & a4;
  const V x39 = x37 ^ x38;
  const V x40 = a5 & x26;
  const V x41 = x40 & ~a4;
  const V x42 = a6 ^ x41;
  const V x43 = x42 & ~a1;
  const V x44 = x39 ^ x43;
  const V x45 = x7 ^ a1;
  const V x46 = x37 & a3;
  const V x47 = x45 ^ x46;
  const V x48 = x24 | x9;
  const V x49 = x48 & ~a5;
  const V x50 = x47 ^ x49;
  const V x51 = x50 & ~a2;
  const V x52 = x44 ^ x51;
  const V x53 = x45 ^ a2;
  const V x54 = x44 & a4;
  const V x55 = x53 ^ x54;
  const V x56 = x31 & ~a5;
  const V x57 = x55 ^ x56;
  const V x58 = x53 & x38;
  const V x59 = x58 & a3;
  const V x60 = x18 ^ x59;
  const V x61 = x60 & ~a6;
  const V x62 = x57 ^ x61;
  o1 ^= x37;
  o2 ^= x62;
  o3 ^= x52;
  o4 ^= x21;
}

// S4: 52 gates.
template <typename V>
VQ_SBOX_INLINE constexpr void SBox4(const V& a1, const V& a2, const V& a3, const V& a4, const V& a5,
                                    const V& a6, V& o1, V& o2, V& o3, V& o4) {
  const V x6 = a4 ^ a2;
  const V x7 = ~a1;
  const V x8 = x7 | a4;
  const V x9 = x8 & a2;
  const V x10 = x7 ^ x9;
  const V x11 = x10 & ~a3;
  const V x12 = x6 ^ x11;
  const V x13 = x9 | a4;
  const V x14 = a1 & a3;
  const V x15 = x13 ^ x14;
  const V x16 = x15 & a5;
  const V x17 = x12 ^ x16;
  const V x18 = x8 ^ a2;
  const V x19 = x18 & ~x15;
  const V x20 = x19 & ~a5;
  const V x21 = x18 ^ x20;
  const V x22 = ~x19;
  const V x23 = a4 & ~a5;
  const V x24 = x22 ^ x23;
  const V x25 = x24 & ~a3;
  const V x26 = x21 ^ x25;
  const V x27 = x26 & a6;
  const V x28 = x17 ^ x27;
  const V x29 = x28 ^ x14;
  const V x30 = x25 | x12;
  const V x31 = x30 & ~a1;
  const V x32 = x29 ^ x31;
  const V x33 = x27 | x7;
  const V x34 = x33 & ~a3;
  const V x35 = x23 ^ x34;
  const V x36 = x35 & ~a5;
  const V x37 = x32 ^ x36;
  const V x38 = x30 ^ a2;
  const V x39 = x6 & ~a1;
  const V x40 = x38 ^ x39;
  const V x41 = x40 & a3;
  const V x42 = a1 ^ x41;
  const V x43 = x42 & a5;
  const V x44 = x40 ^ x43;
  const V x45 = x44 & ~a6;
  const V x46 = x37 ^ x45;
  const V x47 = x28 ^ x26;
  const V x48 = a6 & a6;
  const V x49 = x47 ^ x48;
  const V x50 = x37 ^ x26;
  const V x51 = a6 & ~x44;
  const V x52 = x50 ^ x51;
  const V x53 = x42 & x44;
  const V x54 = x53 & a2;
  const V x55 = x53 ^ x54;
  const V x56 = x55 & ~a3;
  const V x57 = x52 ^ x56;
  o1 ^= x46;
  o2 ^= x57;
  o3 ^= x49;
  o4 ^= x28;
}

// S5: 62 gates.
template <typename V>
VQ_SBOX_INLINE constexpr void SBox5(const V& a1, const V& a2, const V& a3, const V& a4, const V& a5,
                                    const V& a6, V& o1, V& o2, V& o3, V& o4) {
  const V x6 = a4 ^ a1;
  const V x7 = a3 & ~a1;
  const V x8 = x7 & a6;
  const V x9 = x6 ^ x8;
  const V x10 = a6 | a4;
  const V x11 = x10 | x9;
  const V x12 = x11 & ~a3;
  const V x13 = x10 ^ x12;
  const V x14 = x13 & a5;
  const V x15 = x9 ^ x14;
  const V x16 = x12 | a3;
  const V x17 = ~x13;
  const V x18 = x15 & a6;
  const V x19 = x16 ^ x18;
  const V x20 = x19 & ~a1;
  const V x21 = x17 ^ x20;
  const V x22 = x21 & ~a5;
  const V x23 = x16 ^ x22;
  const V x24 = x23 & ~a2;
  const V x25 = x15 ^ x24;
  const V x26 = x15 ^ a6;
  const V x27 = a5 & ~a1;
  const V x28 = x26 ^ x27;
  const V x29 = x18 | a4;
  const V x30 = x29 & a2;
  const V x31 = x28 ^ x30;
  const V x32 = x23 ^ x9;
  const V x33 = x25 ^ x8;
  const V x34 = x33 & a2;
  const V x35 = x8 ^ x34;
  const V x36 = x35 & ~a4;
  const V x37 = x32 ^ x36;
  const V x38 = x37 & a3;
  const V x39 = x31 ^ x38;
  const V x40 = ~x18;
  const V x41 = x40 & ~a2;
  const V x42 = x9 ^ x41;
  const V x43 = x21 & a2;
  const V x44 = x39 ^ x43;
  const V x45 = x44 & a1;
  const V x46 = x42 ^ x45;
  const V x47 = x34 ^ x13;
  const V x48 = x22 & a4;
  const V x49 = x47 ^ x48;
  const V x50 = x37 & ~a6;
  const V x51 = x49 ^ x50;
  const V x52 = x51 & ~a5;
  const V x53 = x46 ^ x52;
  const V x54 = x53 | x44;
  const V x55 = x54 & ~a5;
  const V x56 = x40 ^ x55;
  const V x57 = x45 | x31;
  const V x58 = x57 & a3;
  const V x59 = x56 ^ x58;
  const V x60 = x46 ^ x16;
  const V x61 = x24 & a3;
  const V x62 = x60 ^ x61;
  const V x63 = x51 & ~x59;
  const V x64 = x63 & a5;
  const V x65 = x62 ^ x64;
  const V x66 = x65 & ~a4;
  const V x67 = x59 ^ x66;
  o1 ^= x53;
  o2 ^= x39;
  o3 ^= x25;
  o4 ^= x67;
}

// S6: 60 gates.
template <typename V>
VQ_SBOX_INLINE constexpr void SBox6(const V& a1, const V& a2, const V& a3, const V& a4, const V& a5,
                                    const V& a6, V& o1, V& o2, V& o3, V& o4) {
  const V x6 = a5 ^ a4;
  const V x7 = x6 & ~a5;
  const V x8 = a3 ^ x7;
  const V x9 = x8 & ~a2;
  const V x10 = x6 ^ x9;
  const V x11 = a2 & ~x8;
  const V x12 = a5 & a3;
  const V x13 = x11 ^ x12;
  const V x14 = x13 & a1;
  const V x15 = x10 ^ x14;
  const V x16 = a1 & ~x11;
  const V x17 = a5 | a3;
  const V x18 = x17 & ~a1;
  const V x19 = x11 ^ x18;
  const V x20 = x19 & a4;
  const V x21 = x16 ^ x20;
  const V x22 = x21 & ~a6;
  const V x23 = x15 ^ x22;
  const V x24 = ~x6;
  const V x25 = x13 | x9;
  const V x26 = x25 & ~a3;
  const V x27 = x24 ^ x26;
  const V x28 = x17 & a1;
  const V x29 = x27 ^ x28;
  const V x30 = x21 & ~x28;
  const V x31 = x30 & a2;
  const V x32 = x17 ^ x31;
  const V x33 = x29 | a2;
  const V x34 = x24 & ~a1;
  const V x35 = x33 ^ x34;
  const V x36 = x35 & ~a5;
  const V x37 = x32 ^ x36;
  const V x38 = x37 & a6;
  const V x39 = x29 ^ x38;
  const V x40 = x26 ^ x23;
  const V x41 = x21 & a1;
  const V x42 = x40 ^ x41;
  const V x43 = x14 | x6;
  const V x44 = x43 & a3;
  const V x45 = x42 ^ x44;
  const V x46 = x39 ^ x37;
  const V x47 = x32 & ~a5;
  const V x48 = x26 ^ x47;
  const V x49 = x48 & ~a1;
  const V x50 = x46 ^ x49;
  const V x51 = x50 & ~a6;
  const V x52 = x45 ^ x51;
  const V x53 = x42 & ~x50;
  const V x54 = x53 & a6;
  const V x55 = x51 ^ x54;
  const V x56 = x50 | x21;
  const V x57 = x56 & ~a3;
  const V x58 = x55 ^ x57;
  const V x59 = x50 | x36;
  const V x60 = x59 & ~a1;
  const V x61 = x24 ^ x60;
  const V x62 = x61 & ~a2;
  const V x63 = x15 ^ x62;
  const V x64 = x63 & ~a5;
  const V x65 = x58 ^ x64;
  o1 ^= x39;
  o2 ^= x52;
  o3 ^= x65;
  o4 ^= x23;
}

// S7: 59 gates.
template <typename V>
VQ_SBOX_INLINE constexpr void SBox7(const V& a1, const V& a2, const V& a3, const V& a4, const V& a5,
                                    const V& a6, V& o1, V& o2, V& o3, V& o4) {
  const V x6 = a4 ^ a2;
  const V x7 = a3 & ~a6;
  const V x8 = x6 ^ x7;
  const V x9 = a3 | a2;
  const V x10 = x6 ^ a6;
  const V x11 = x10 & ~a4;
  const V x12 = x9 ^ x11;
  const V x13 = x12 & a5;
  const V x14 = x8 ^ x13;
  const V x15 = x12 | a5;
  const V x16 = x9 & ~a3;
  const V x17 = x15 ^ x16;
  const V x18 = x13 | a4;
  const V x19 = x17 & ~x16;
  const V x20 = x19 & ~a5;
  const V x21 = x18 ^ x20;
  const V x22 = x21 & ~a6;
  const V x23 = x17 ^ x22;
  const V x24 = x23 & ~a1;
  const V x25 = x14 ^ x24;
  const V x26 = x25 ^ x23;
  const V x27 = ~x15;
  const V x28 = x27 & ~a1;
  const V x29 = x26 ^ x28;
  const V x30 = x10 ^ a3;
  const V x31 = x30 & a4;
  const V x32 = x31 & a5;
  const V x33 = x30 ^ x32;
  const V x34 = a2 & ~x31;
  const V x35 = x33 & ~a1;
  const V x36 = x34 & a1;
  const V x37 = x35 | x36;
  const V x38 = x37 & a6;
  const V x39 = x29 ^ x38;
  const V x40 = x34 | x13;
  const V x41 = x15 & ~a4;
  const V x42 = x40 ^ x41;
  const V x43 = a1 & a1;
  const V x44 = x42 ^ x43;
  const V x45 = x18 & ~x11;
  const V x46 = x42 ^ x29;
  const V x47 = x38 & ~a4;
  const V x48 = x46 ^ x47;
  const V x49 = x48 & a1;
  const V x50 = x45 ^ x49;
  const V x51 = x50 & a6;
  const V x52 = x44 ^ x51;
  const V x53 = x45 & ~a5;
  const V x54 = x30 ^ x53;
  const V x55 = x38 ^ x15;
  const V x56 = x55 & ~a1;
  const V x57 = x54 ^ x56;
  const V x58 = x24 & ~a6;
  const V x59 = x25 ^ x58;
  const V x60 = a6 & ~x39;
  const V x61 = x60 & ~a3;
  const V x62 = x59 ^ x61;
  const V x63 = x62 & ~a2;
  const V x64 = x57 ^ x63;
  o1 ^= x25;
  o2 ^= x39;
  o3 ^= x64;
  o4 ^= x52;
}

// S8: 59 gates.
template <typename V>
VQ_SBOX_INLINE constexpr void SBox8(const V& a1, const V& a2, const V& a3, const V& a4, const V& a5,
                                    const V& a6, V& o1, V& o2, V& o3, V& o4) {
  const V x6 = a6 ^ a4;
  const V x7 = a3 & ~a2;
  const V x8 = x6 ^ x7;
  const V x9 = ~a3;
  const V x10 = a2 & ~a4;
  const V x11 = x9 ^ x10;
  const V x12 = x11 & ~a5;
  const V x13 = x8 ^ x12;
  const V x14 = x7 ^ a5;
  const V x15 = x14 | a4;
  const V x16 = x15 & a2;
  const V x17 = x14 ^ x16;
  const V x18 = x15 & ~a3;
  const V x19 = x13 & a4;
  const V x20 = x18 ^ x19;
  const V x21 = x20 & ~a6;
  const V x22 = x17 ^ x21;
  const V x23 = x22 & a1;
  const V x24 = x13 ^ x23;
  const V x25 = x8 & ~a5;
  const V x26 = x11 ^ x25;
  const V x27 = a4 & ~x23;
  const V x28 = x25 & a3;
  const V x29 = x27 ^ x28;
  const V x30 = x29 & a6;
  const V x31 = x26 ^ x30;
  const V x32 = x22 & a6;
  const V x33 = a5 ^ x32;
  const V x34 = x17 | a6;
  const V x35 = x34 & ~a5;
  const V x36 = x33 ^ x35;
  const V x37 = x36 & ~a1;
  const V x38 = x31 ^ x37;
  const V x39 = x26 ^ a1;
  const V x40 = ~x37;
  const V x41 = x40 & ~a5;
  const V x42 = x39 ^ x41;
  const V x43 = x38 ^ x34;
  const V x44 = x21 & ~x41;
  const V x45 = x44 & a1;
  const V x46 = x43 ^ x45;
  const V x47 = x27 | a2;
  const V x48 = x47 & a3;
  const V x49 = x46 ^ x48;
  const V x50 = x49 & ~a6;
  const V x51 = x42 ^ x50;
  const V x52 = x36 ^ x13;
  const V x53 = x16 & ~x52;
  const V x54 = x53 & a3;
  const V x55 = x26 ^ x54;
  const V x56 = x55 & a6;
  const V x57 = x52 ^ x56;
  const V x58 = x51 | x35;
  const V x59 = x18 & ~a5;
  const V x60 = x48 ^ x59;
  const V x61 = x60 & ~a6;
  const V x62 = x58 ^ x61;
  const V x63 = x62 & ~a1;
  const V x64 = x57 ^ x63;
  o1 ^= x51;
  o2 ^= x24;
  o3 ^= x64;
  o4 ^= x38;
}

// S-box `box` (0-7); a constant `box` leaves only its circuit.
template <typename V>
VQ_SBOX_INLINE constexpr void SBox(int box, const V& a1, const V& a2, const V& a3, const V& a4,
                                   const V& a5, const V& a6, V& o1, V& o2, V& o3, V& o4) {
  switch (box) {
    case 0:
      SBox1(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
      break;
    case 1:
      SBox2(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
      break;
    case 2:
      SBox3(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
      break;
    case 3:
      SBox4(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
      break;
    case 4:
      SBox5(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
      break;
    case 5:
      SBox6(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
      break;
    case 6:
      SBox7(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
      break;
    case 7:
      SBox8(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
      break;
  }
}

}  // namespace vq::des::circuits

#endif  // VQ_STORAGE_DES_SBOX_CIRCUITS_H_
