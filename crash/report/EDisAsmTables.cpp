/*
 * Holds the text templates a disassembler reads. There are two 256-entry maps, one indexed by a
 * one-byte opcode and one by the byte after 0F. Lettered blocks of eight cover opcodes that a
 * ModR/M reg field splits further. A compact table of the x87 escapes D8 to DF is expanded once
 * into 576 strings. The two maps and the blocks are plain constant arrays read by index; the x87
 * forms are reached only through DisAsmX87Template, which picks the entry from the ModR/M byte.
 * Nothing here changes after start-up, and no returned pointer needs freeing.
 */
#include "crash/report/EDisAsmTables.h"

#include <array>
#include <string>

// The maps follow the standard x86 opcode maps of 32-bit code, in Intel's operand notation.
// Forms of later processors that GCC for this target never emits (SSE and its successors,
// 3DNow!, VMX) are "%c": the listing shows them as bytes rather than guess.

const char* const kDisAsmOneByte[256] = {
    "add     #Eb , #Gb ",
    "add     #Ev , #Gv ",
    "add     #Gb , #Eb ",
    "add     #Gv , #Ev ",  // 00
    "add     al, #Ib ",
    "add     @eax, #Iv ",
    "push    es",
    "pop     es",  // 04
    "or      #Eb , #Gb ",
    "or      #Ev , #Gv ",
    "or      #Gb , #Eb ",
    "or      #Gv , #Ev ",  // 08
    "or      al, #Ib ",
    "or      @eax, #Iv ",
    "push    cs",
    "@c2",  // 0C
    "adc     #Eb , #Gb ",
    "adc     #Ev , #Gv ",
    "adc     #Gb , #Eb ",
    "adc     #Gv , #Ev ",  // 10
    "adc     al, #Ib ",
    "adc     @eax, #Iv ",
    "push    ss",
    "pop     ss",  // 14
    "sbb     #Eb , #Gb ",
    "sbb     #Ev , #Gv ",
    "sbb     #Gb , #Eb ",
    "sbb     #Gv , #Ev ",  // 18
    "sbb     al, #Ib ",
    "sbb     @eax, #Iv ",
    "push    ds",
    "pop     ds",  // 1C
    "and     #Eb , #Gb ",
    "and     #Ev , #Gv ",
    "and     #Gb , #Eb ",
    "and     #Gv , #Ev ",  // 20
    "and     al, #Ib ",
    "and     @eax, #Iv ",
    "@pe",
    "daa",  // 24
    "sub     #Eb , #Gb ",
    "sub     #Ev , #Gv ",
    "sub     #Gb , #Eb ",
    "sub     #Gv , #Ev ",  // 28
    "sub     al, #Ib ",
    "sub     @eax, #Iv ",
    "@pc",
    "das",  // 2C
    "xor     #Eb , #Gb ",
    "xor     #Ev , #Gv ",
    "xor     #Gb , #Eb ",
    "xor     #Gv , #Ev ",  // 30
    "xor     al, #Ib ",
    "xor     @eax, #Iv ",
    "@ps",
    "aaa",  // 34
    "cmp     #Eb , #Gb ",
    "cmp     #Ev , #Gv ",
    "cmp     #Gb , #Eb ",
    "cmp     #Gv , #Ev ",  // 38
    "cmp     al, #Ib ",
    "cmp     @eax, #Iv ",
    "@pd",
    "aas",  // 3C
    "inc     @eax",
    "inc     @ecx",
    "inc     @edx",
    "inc     @ebx",  // 40
    "inc     @esp",
    "inc     @ebp",
    "inc     @esi",
    "inc     @edi",  // 44
    "dec     @eax",
    "dec     @ecx",
    "dec     @edx",
    "dec     @ebx",  // 48
    "dec     @esp",
    "dec     @ebp",
    "dec     @esi",
    "dec     @edi",  // 4C
    "push    @eax",
    "push    @ecx",
    "push    @edx",
    "push    @ebx",  // 50
    "push    @esp",
    "push    @ebp",
    "push    @esi",
    "push    @edi",  // 54
    "pop     @eax",
    "pop     @ecx",
    "pop     @edx",
    "pop     @ebx",  // 58
    "pop     @esp",
    "pop     @ebp",
    "pop     @esi",
    "pop     @edi",  // 5C
    "pusha@o4",
    "popa@o4",
    "bound   #Gv , #Ma ",
    "arpl    #Ew , #Gw ",  // 60
    "@pf",
    "@pg",
    "@so",
    "@sa",  // 64
    "push    #Iv ",
    "imul    #Gv , #Ev , #Iv ",
    "push    #Hb ",
    "imul    #Gv , #Ev , #Hb ",  // 68
    "insb",
    "ins@o4",
    "outsb",
    "outs@o4",  // 6C
    "jo      #Jbj",
    "jno     #Jbj",
    "jb      #Jbj",
    "jae     #Jbj",  // 70
    "je      #Jbj",
    "jne     #Jbj",
    "jbe     #Jbj",
    "ja      #Jbj",  // 74
    "js      #Jbj",
    "jns     #Jbj",
    "jp      #Jbj",
    "jnp     #Jbj",  // 78
    "jl      #Jbj",
    "jge     #Jbj",
    "jle     #Jbj",
    "jg      #Jbj",  // 7C
    "@gA",
    "@gB",
    "@gA",
    "@gC",  // 80
    "test    #Eb , #Gb ",
    "test    #Ev , #Gv ",
    "xchg    #Eb , #Gb ",
    "xchg    #Ev , #Gv ",  // 84
    "mov     #Eb , #Gb ",
    "mov     #Ev , #Gv ",
    "mov     #Gb , #Eb ",
    "mov     #Gv , #Ev ",  // 88
    "mov     #Er , #Sw ",
    "lea     #Gv , #M  ",
    "mov     #Sw , #Er ",
    "@gD",  // 8C
    "nop",
    "xchg    @ecx, @eax",
    "xchg    @edx, @eax",
    "xchg    @ebx, @eax",  // 90
    "xchg    @esp, @eax",
    "xchg    @ebp, @eax",
    "xchg    @esi, @eax",
    "xchg    @edi, @eax",  // 94
    "c@o2@o4@e ",
    "c@o4@o8",
    "call    #Ap ",
    "fwait",  // 98
    "pushf@o4",
    "popf@o4",
    "sahf",
    "lahf",  // 9C
    "mov     al, #Ob ",
    "mov     @eax, #Ov ",
    "mov     #Ob , al",
    "mov     #Ov , @eax",  // A0
    "movsb",
    "movs@o4",
    "cmpsb",
    "cmps@o4",  // A4
    "test    al, #Ib ",
    "test    @eax, #Iv ",
    "stosb",
    "stos@o4",  // A8
    "lodsb",
    "lods@o4",
    "scasb",
    "scas@o4",  // AC
    "mov     al, #Ib ",
    "mov     cl, #Ib ",
    "mov     dl, #Ib ",
    "mov     bl, #Ib ",  // B0
    "mov     ah, #Ib ",
    "mov     ch, #Ib ",
    "mov     dh, #Ib ",
    "mov     bh, #Ib ",  // B4
    "mov     @eax, #Iv ",
    "mov     @ecx, #Iv ",
    "mov     @edx, #Iv ",
    "mov     @ebx, #Iv ",  // B8
    "mov     @esp, #Iv ",
    "mov     @ebp, #Iv ",
    "mov     @esi, #Iv ",
    "mov     @edi, #Iv ",  // BC
    "@gE",
    "@gF",
    "ret     #Iw ",
    "ret",  // C0
    "les     #Gv , #Mp ",
    "lds     #Gv , #Mp ",
    "@gK",
    "@gL",  // C4
    "enter   #Iw , #Ib ",
    "leave",
    "retf    #Iw ",
    "retf",  // C8
    "int3",
    "int     #Ib ",
    "into",
    "iret@o4",  // CC
    "@gG",
    "@gH",
    "@gI",
    "@gJ",  // D0
    "aam     #Ib ",
    "aad     #Ib ",
    "%c ",
    "xlat",  // D4
    "@f0",
    "@f1",
    "@f2",
    "@f3",  // D8
    "@f4",
    "@f5",
    "@f6",
    "@f7",  // DC
    "loopne  #Jbj",
    "loope   #Jbj",
    "loop    #Jbj",
    "j@acxz   #Jbj",  // E0
    "in      al, #Ib ",
    "in      @eax, #Ib ",
    "out     #Ib , al",
    "out     #Ib , @eax",  // E4
    "call    #Jvc",
    "jmp     #Jvj",
    "jmp     #Ap ",
    "jmp     #Jbj",  // E8
    "in      al, dx",
    "in      @eax, dx",
    "out     dx, al",
    "out     dx, @eax",  // EC
    "@rl",
    "int1",
    "@rn",
    "@rr",  // F0
    "hlt",
    "cmc",
    "@gM",
    "@gN",  // F4
    "clc",
    "stc",
    "cli",
    "sti",  // F8
    "cld",
    "std",
    "@gO",
    "@gP",  // FC
};

// Indexed by the byte after 0F, laid out like the one-byte map: the trailing comment on each line
// of four gives the index of its first entry. The rows from 60 and from D0 carry the "@x" mark
// together with #Pq/#Qq operands, and the conditional jumps 80 to 8F use #Jvj where the one-byte
// map's 70 to 7F use #Jbj.
const char* const kDisAsmTwoByte[256] = {
    "@gQ",
    "@gR",
    "lar     #Gv , #Er ",
    "lsl     #Gv , #Er ",  // 00
    "%c ",
    "syscall",
    "clts",
    "sysret",  // 04
    "invd",
    "wbinvd",
    "%c ",
    "ud2",  // 08
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 0C
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 10
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 14
    "@gY",
    "nop     #Ev ",
    "%c ",
    "%c ",  // 18
    "nop     #Ev ",
    "nop     #Ev ",
    "nop     #Ev ",
    "nop     #Ev ",  // 1C
    "mov     #Rd , #Cd ",
    "mov     #Rd , #Dd ",
    "mov     #Cd , #Rd ",
    "mov     #Dd , #Rd ",  // 20
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 24
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 28
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 2C
    "wrmsr",
    "rdtsc",
    "rdmsr",
    "rdpmc",  // 30
    "sysenter",
    "sysexit",
    "%c ",
    "getsec",  // 34
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 38
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 3C
    "cmovo   #Gv , #Ev ",
    "cmovno  #Gv , #Ev ",
    "cmovb   #Gv , #Ev ",
    "cmovae  #Gv , #Ev ",  // 40
    "cmove   #Gv , #Ev ",
    "cmovne  #Gv , #Ev ",
    "cmovbe  #Gv , #Ev ",
    "cmova   #Gv , #Ev ",  // 44
    "cmovs   #Gv , #Ev ",
    "cmovns  #Gv , #Ev ",
    "cmovp   #Gv , #Ev ",
    "cmovnp  #Gv , #Ev ",  // 48
    "cmovl   #Gv , #Ev ",
    "cmovge  #Gv , #Ev ",
    "cmovle  #Gv , #Ev ",
    "cmovg   #Gv , #Ev ",  // 4C
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 50
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 54
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 58
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 5C
    "@x punpcklbw #Pq , #Qd ",
    "@x punpcklwd #Pq , #Qd ",
    "@x punpckldq #Pq , #Qd ",
    "@x packsswb #Pq , #Qq ",  // 60
    "@x pcmpgtb #Pq , #Qq ",
    "@x pcmpgtw #Pq , #Qq ",
    "@x pcmpgtd #Pq , #Qq ",
    "@x packuswb #Pq , #Qq ",  // 64
    "@x punpckhbw #Pq , #Qq ",
    "@x punpckhwd #Pq , #Qq ",
    "@x punpckhdq #Pq , #Qq ",
    "@x packssdw #Pq , #Qq ",  // 68
    "%c ",
    "%c ",
    "@x movd    #Pq , #Ed ",
    "@x movq    #Pq , #Qq ",  // 6C
    "%c ",
    "@x @gV",
    "@x @gW",
    "@x @gX",  // 70
    "@x pcmpeqb #Pq , #Qq ",
    "@x pcmpeqw #Pq , #Qq ",
    "@x pcmpeqd #Pq , #Qq ",
    "@x emms",  // 74
    "%c ",
    "%c ",
    "%c ",
    "%c ",  // 78
    "%c ",
    "%c ",
    "@x movd    #Ed , #Pq ",
    "@x movq    #Qq , #Pq ",  // 7C
    "jo      #Jvj",
    "jno     #Jvj",
    "jb      #Jvj",
    "jae     #Jvj",  // 80
    "je      #Jvj",
    "jne     #Jvj",
    "jbe     #Jvj",
    "ja      #Jvj",  // 84
    "js      #Jvj",
    "jns     #Jvj",
    "jp      #Jvj",
    "jnp     #Jvj",  // 88
    "jl      #Jvj",
    "jge     #Jvj",
    "jle     #Jvj",
    "jg      #Jvj",  // 8C
    "seto    #Eb ",
    "setno   #Eb ",
    "setb    #Eb ",
    "setae   #Eb ",  // 90
    "sete    #Eb ",
    "setne   #Eb ",
    "setbe   #Eb ",
    "seta    #Eb ",  // 94
    "sets    #Eb ",
    "setns   #Eb ",
    "setp    #Eb ",
    "setnp   #Eb ",  // 98
    "setl    #Eb ",
    "setge   #Eb ",
    "setle   #Eb ",
    "setg    #Eb ",  // 9C
    "push    fs",
    "pop     fs",
    "cpuid",
    "bt      #Ev , #Gv ",  // A0
    "shld    #Ev , #Gv , #Ib ",
    "shld    #Ev , #Gv , cl",
    "%c ",
    "%c ",  // A4
    "push    gs",
    "pop     gs",
    "rsm",
    "bts     #Ev , #Gv ",  // A8
    "shrd    #Ev , #Gv , #Ib ",
    "shrd    #Ev , #Gv , cl",
    "@hZ",
    "imul    #Gv , #Ev ",  // AC
    "cmpxchg #Eb , #Gb ",
    "cmpxchg #Ev , #Gv ",
    "lss     #Gv , #Mp ",
    "btr     #Ev , #Gv ",  // B0
    "lfs     #Gv , #Mp ",
    "lgs     #Gv , #Mp ",
    "movzx   #Gv , @m #Eb ",
    "movzx   #Gv , @m #Ew ",  // B4
    "%c ",
    "%c ",
    "@gS",
    "btc     #Ev , #Gv ",  // B8
    "bsf     #Gv , #Ev ",
    "bsr     #Gv , #Ev ",
    "movsx   #Gv , @m #Eb ",
    "movsx   #Gv , @m #Ew ",  // BC
    "xadd    #Eb , #Gb ",
    "xadd    #Ev , #Gv ",
    "%c ",
    "%c ",  // C0
    "%c ",
    "%c ",
    "%c ",
    "@hT",  // C4
    "bswap   @eax",
    "bswap   @ecx",
    "bswap   @edx",
    "bswap   @ebx",  // C8
    "bswap   @esp",
    "bswap   @ebp",
    "bswap   @esi",
    "bswap   @edi",  // CC
    "%c ",
    "@x psrlw   #Pq , #Qq ",
    "@x psrld   #Pq , #Qq ",
    "@x psrlq   #Pq , #Qq ",  // D0
    "%c ",
    "@x pmullw  #Pq , #Qq ",
    "%c ",
    "%c ",  // D4
    "@x psubusb #Pq , #Qq ",
    "@x psubusw #Pq , #Qq ",
    "%c ",
    "@x pand    #Pq , #Qq ",  // D8
    "@x paddusb #Pq , #Qq ",
    "@x paddusw #Pq , #Qq ",
    "%c ",
    "@x pandn   #Pq , #Qq ",  // DC
    "%c ",
    "@x psraw   #Pq , #Qq ",
    "@x psrad   #Pq , #Qq ",
    "%c ",  // E0
    "%c ",
    "@x pmulhw  #Pq , #Qq ",
    "%c ",
    "%c ",  // E4
    "@x psubsb  #Pq , #Qq ",
    "@x psubsw  #Pq , #Qq ",
    "%c ",
    "@x por     #Pq , #Qq ",  // E8
    "@x paddsb  #Pq , #Qq ",
    "@x paddsw  #Pq , #Qq ",
    "%c ",
    "@x pxor    #Pq , #Qq ",  // EC
    "%c ",
    "@x psllw   #Pq , #Qq ",
    "@x pslld   #Pq , #Qq ",
    "@x psllq   #Pq , #Qq ",  // F0
    "%c ",
    "@x pmaddwd #Pq , #Qq ",
    "%c ",
    "%c ",  // F4
    "@x psubb   #Pq , #Qq ",
    "@x psubw   #Pq , #Qq ",
    "@x psubd   #Pq , #Qq ",
    "%c ",  // F8
    "@x paddb   #Pq , #Qq ",
    "@x paddw   #Pq , #Qq ",
    "@x paddd   #Pq , #Qq ",
    "%c ",  // FC
};

// Eight entries per letter, in the order A to Z and then a. A block's place is its letter's rank
// times eight, so A starts at 0, B at 8, Z at 200 and a at 208. The maps name blocks as "@g"
// followed by the letter; for example, one-byte 80 is "@gA", whose first entry is add #Eb, #Ib.
// Adding, removing or reordering a block shifts every later letter, so the letters in the maps
// must move with it.
const char* const kDisAsmGroups[] = {
    // A
    "add     #Eb , #Ib ",
    "or      #Eb , #Ib ",
    "adc     #Eb , #Ib ",
    "sbb     #Eb , #Ib ",
    "and     #Eb , #Ib ",
    "sub     #Eb , #Ib ",
    "xor     #Eb , #Ib ",
    "cmp     #Eb , #Ib ",
    // B
    "add     #Ev , #Iv ",
    "or      #Ev , #Iv ",
    "adc     #Ev , #Iv ",
    "sbb     #Ev , #Iv ",
    "and     #Ev , #Iv ",
    "sub     #Ev , #Iv ",
    "xor     #Ev , #Iv ",
    "cmp     #Ev , #Iv ",
    // C
    "add     #Ev , #Hb ",
    "or      #Ev , #Hb ",
    "adc     #Ev , #Hb ",
    "sbb     #Ev , #Hb ",
    "and     #Ev , #Hb ",
    "sub     #Ev , #Hb ",
    "xor     #Ev , #Hb ",
    "cmp     #Ev , #Hb ",
    // D
    "pop     #Ev ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    // E
    "rol     #Eb , #Ib ",
    "ror     #Eb , #Ib ",
    "rcl     #Eb , #Ib ",
    "rcr     #Eb , #Ib ",
    "shl     #Eb , #Ib ",
    "shr     #Eb , #Ib ",
    "shl     #Eb , #Ib ",
    "sar     #Eb , #Ib ",
    // F
    "rol     #Ev , #Ib ",
    "ror     #Ev , #Ib ",
    "rcl     #Ev , #Ib ",
    "rcr     #Ev , #Ib ",
    "shl     #Ev , #Ib ",
    "shr     #Ev , #Ib ",
    "shl     #Ev , #Ib ",
    "sar     #Ev , #Ib ",
    // G
    "rol     #Eb , 1",
    "ror     #Eb , 1",
    "rcl     #Eb , 1",
    "rcr     #Eb , 1",
    "shl     #Eb , 1",
    "shr     #Eb , 1",
    "shl     #Eb , 1",
    "sar     #Eb , 1",
    // H
    "rol     #Ev , 1",
    "ror     #Ev , 1",
    "rcl     #Ev , 1",
    "rcr     #Ev , 1",
    "shl     #Ev , 1",
    "shr     #Ev , 1",
    "shl     #Ev , 1",
    "sar     #Ev , 1",
    // I
    "rol     #Eb , cl",
    "ror     #Eb , cl",
    "rcl     #Eb , cl",
    "rcr     #Eb , cl",
    "shl     #Eb , cl",
    "shr     #Eb , cl",
    "shl     #Eb , cl",
    "sar     #Eb , cl",
    // J
    "rol     #Ev , cl",
    "ror     #Ev , cl",
    "rcl     #Ev , cl",
    "rcr     #Ev , cl",
    "shl     #Ev , cl",
    "shr     #Ev , cl",
    "shl     #Ev , cl",
    "sar     #Ev , cl",
    // K
    "mov     #Eb , #Ib ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    // L
    "mov     #Ev , #Iv ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    // M
    "test    #Eb , #Ib ",
    "test    #Eb , #Ib ",
    "not     #Eb ",
    "neg     #Eb ",
    "mul     #Eb ",
    "imul    #Eb ",
    "div     #Eb ",
    "idiv    #Eb ",
    // N
    "test    #Ev , #Iv ",
    "test    #Ev , #Iv ",
    "not     #Ev ",
    "neg     #Ev ",
    "mul     #Ev ",
    "imul    #Ev ",
    "div     #Ev ",
    "idiv    #Ev ",
    // O
    "inc     #Eb ",
    "dec     #Eb ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    // P
    "inc     #Ev ",
    "dec     #Ev ",
    "call    #Ev ",
    "call    #Mp ",
    "jmp     #Ev ",
    "jmp     #Mp ",
    "push    #Ev ",
    "%c ",
    // Q
    "sldt    #Er ",
    "str     #Er ",
    "lldt    #Ew ",
    "ltr     #Ew ",
    "verr    #Ew ",
    "verw    #Ew ",
    "%c ",
    "%c ",
    // R
    "sgdt    #Ms ",
    "sidt    #Ms ",
    "lgdt    #Ms ",
    "lidt    #Ms ",
    "smsw    #Er ",
    "%c ",
    "lmsw    #Ew ",
    "invlpg  #Mb ",
    // S
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "bt      #Ev , #Ib ",
    "bts     #Ev , #Ib ",
    "btr     #Ev , #Ib ",
    "btc     #Ev , #Ib ",
    // T
    "%c ",
    "cmpxchg8b #Mq ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    // U (register forms of the group before)
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "@z rdrand  #Rv ",
    "@z rdseed  #Rv ",
    // V (register forms of the group before)
    "%c ",
    "%c ",
    "psrlw   #Nq , #Ib ",
    "%c ",
    "psraw   #Nq , #Ib ",
    "%c ",
    "psllw   #Nq , #Ib ",
    "%c ",
    // W (register forms of the group before)
    "%c ",
    "%c ",
    "psrld   #Nq , #Ib ",
    "%c ",
    "psrad   #Nq , #Ib ",
    "%c ",
    "pslld   #Nq , #Ib ",
    "%c ",
    // X (register forms of the group before)
    "%c ",
    "%c ",
    "psrlq   #Nq , #Ib ",
    "%c ",
    "%c ",
    "%c ",
    "psllq   #Nq , #Ib ",
    "%c ",
    // Y (register forms of the group before)
    "prefetchnta #Mb ",
    "prefetcht0 #Mb ",
    "prefetcht1 #Mb ",
    "prefetcht2 #Mb ",
    "nop     #Ev ",
    "nop     #Ev ",
    "nop     #Ev ",
    "nop     #Ev ",
    // Z (register forms of the group before)
    "fxsave  #M  ",
    "fxrstor #M  ",
    "ldmxcsr #Md ",
    "stmxcsr #Md ",
    "xsave   #M  ",
    "xrstor  #M  ",
    "xsaveopt #M  ",
    "clflush #Mb ",
    // a (register forms of the group before)
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "%c ",
    "lfence",
    "mfence",
    "sfence",
};

// The 216 entries give 27 blocks; the count stays right only while every block keeps exactly eight
// entries.
const unsigned kDisAsmGroupCount = sizeof kDisAsmGroups / sizeof kDisAsmGroups[0] / 8;

namespace {

// Per escape D8-DF: the eight memory forms by the reg field, then the register forms in rows of
// eight ModR/M values from C0. A row is one template for all eight, where "*" is the register
// number, eight templates apart by "|", or "%c " for none.
constexpr const char* kX87Rows[8][16] = {
    {"fadd    #Md ", "fmul    #Md ", "fcom    #Md ", "fcomp   #Md ", "fsub    #Md ", "fsubr   #Md ", "fdiv    #Md ",
     "fdivr   #Md ", "fadd    st(0), st(*)", "fmul    st(0), st(*)", "fcom    st(*)", "fcomp   st(*)",
     "fsub    st(0), st(*)", "fsubr   st(0), st(*)", "fdiv    st(0), st(*)", "fdivr   st(0), st(*)"},
    {"fld     #Md ", "%c ", "fst     #Md ", "fstp    #Md ", "fldenv  #M  ", "fldcw   #Mw ", "fnstenv #M  ",
     "fnstcw  #Mw ", "fld     st(*)", "fxch    st(*)", "fnop|%c |%c |%c |%c |%c |%c |%c ", "%c ",
     "fchs|fabs|%c |%c |ftst|fxam|%c |%c ", "fld1|fldl2t|fldl2e|fldpi|fldlg2|fldln2|fldz|%c ",
     "f2xm1|fyl2x|fptan|fpatan|fxtract|fprem1|fdecstp|fincstp", "fprem|fyl2xp1|fsqrt|fsincos|frndint|fscale|fsin|fcos"},
    {"fiadd   #Md ", "fimul   #Md ", "ficom   #Md ", "ficomp  #Md ", "fisub   #Md ", "fisubr  #Md ", "fidiv   #Md ",
     "fidivr  #Md ", "fcmovb  st(0), st(*)", "fcmove  st(0), st(*)", "fcmovbe st(0), st(*)", "fcmovu  st(0), st(*)",
     "%c ", "%c |fucompp|%c |%c |%c |%c |%c |%c ", "%c ", "%c "},
    {"fild    #Md ", "fisttp  #Md ", "fist    #Md ", "fistp   #Md ", "%c ", "fld     #Mt ", "%c ", "fstp    #Mt ",
     "fcmovnb st(0), st(*)", "fcmovne st(0), st(*)", "fcmovnbe st(0), st(*)", "fcmovnu st(0), st(*)",
     "fneni|fndisi|fnclex|fninit|fnsetpm|frstpm|%c |%c ", "fucomi  st(0), st(*)", "fcomi   st(0), st(*)", "%c "},
    {"fadd    #Mq ", "fmul    #Mq ", "fcom    #Mq ", "fcomp   #Mq ", "fsub    #Mq ", "fsubr   #Mq ", "fdiv    #Mq ",
     "fdivr   #Mq ", "fadd    st(*), st(0)", "fmul    st(*), st(0)", "%c ", "%c ", "fsubr   st(*), st(0)",
     "fsub    st(*), st(0)", "fdivr   st(*), st(0)", "fdiv    st(*), st(0)"},
    {"fld     #Mq ", "fisttp  #Mq ", "fst     #Mq ", "fstp    #Mq ", "frstor  #M  ", "%c ", "fnsave  #M  ",
     "fnstsw  #Mw ", "ffree   st(*)", "%c ", "fst     st(*)", "fstp    st(*)", "fucom   st(*)", "fucomp  st(*)", "%c ",
     "%c "},
    {"fiadd   #Mw ", "fimul   #Mw ", "ficom   #Mw ", "ficomp  #Mw ", "fisub   #Mw ", "fisubr  #Mw ", "fidiv   #Mw ",
     "fidivr  #Mw ", "faddp   st(*), st(0)", "fmulp   st(*), st(0)", "%c ", "%c |fcompp|%c |%c |%c |%c |%c |%c ",
     "fsubrp  st(*), st(0)", "fsubp   st(*), st(0)", "fdivrp  st(*), st(0)", "fdivp   st(*), st(0)"},
    {"fild    #Mw ", "fisttp  #Mw ", "fist    #Mw ", "fistp   #Mw ", "fbld    #Mt ", "fild    #Mq ", "fbstp   #Mt ",
     "fistp   #Mq ", "ffreep  st(*)", "%c ", "%c ", "%c ", "fnstsw  ax|%c |%c |%c |%c |%c |%c |%c ",
     "fucomip st(0), st(*)", "fcomip  st(0), st(*)", "%c "},
};

// 8 escapes of 8 memory and 64 register forms, expanded once from the rows.
std::array<std::string, 8 * 72> MakeX87Templates() {
  // Slot escape*72 + k, where k 0 to 7 holds the memory forms by reg field and k 8 to 71 holds the
  // register forms for ModR/M C0 to FF; 8*72 is 576.
  std::array<std::string, 8 * 72> table;
  for (unsigned escape = 0; escape < 8; ++escape) {
    // Memory forms are copied as written, for example escape 5, reg 3 gives "fstp    #Mq ".
    for (unsigned reg = 0; reg < 8; ++reg) table[escape * 72 + reg] = kX87Rows[escape][reg];
    for (unsigned row = 0; row < 8; ++row) {
      // The template for the eight ModR/M values C0+row*8 to C7+row*8; a std::string so that find
      // and substr can be used on it.
      const std::string spec = kX87Rows[escape][8 + row];
      // The offset of the next piece in a template split by "|"; it starts over for each row.
      std::size_t from = 0;
      for (unsigned n = 0; n < 8; ++n) {
        std::string& entry = table[escape * 72 + 8 + row * 8 + n];
        // The whole template is tested, so one row uses one mode for all eight entries.
        if (spec.find('|') != std::string::npos) {
          const std::size_t bar = spec.find('|', from);
          // The last piece has no bar after it, so npos takes it to the end. For "fld1|fldl2t|..."
          // n 0 gives "fld1" and moves from to 5.
          entry = spec.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
          // After the last piece bar is npos and from wraps to 0, which is never read, since n
          // then stops at 8.
          from = bar + 1;
        } else {
          // A single template serves all eight entries. For "fld     st(*)" (escape 1, row 0), n 3
          // becomes "fld     st(3)" at slot 72+8+3 = 83.
          entry = spec;
          const std::size_t star = entry.find('*');
          // Only the first star is replaced; a template without one, such as "%c ", is copied to
          // all eight entries unchanged.
          if (star != std::string::npos) entry[star] = static_cast<char>('0' + n);
        }
      }
    }
  }
  // Every one of the 576 slots is filled, since each escape writes 8 memory and 8 times 8 register
  // entries.
  return table;
}

}  // namespace

// Only the low three bits of escape are used, so both 0 to 7 and the opcode bytes D8 to DF select
// the same escape; any ModR/M byte is accepted.
const char* DisAsmX87Template(unsigned escape, std::uint8_t modrm) {
  // A function-local static is built on the first call, by only one thread under C++11 rules, and
  // reused by every later call.
  static const std::array<std::string, 8 * 72> table = MakeX87Templates();
  // Register forms: D9 E9 gives 8 + 0x29 = 49, which is row 5, n 1, and so "fldl2t". Memory forms
  // take the reg field: 5D gives 3, so with DD it is "fstp    #Mq ".
  const unsigned index = modrm >= 0xC0 ? 8u + (modrm - 0xC0u) : (modrm >> 3) & 7u;
  // The pointer stays valid for the program's life, because the static table is never changed.
  return table[(escape & 7) * 72 + index].c_str();
}
