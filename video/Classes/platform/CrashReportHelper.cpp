// The report helper: the executable re-run while the crashed process waits. It writes the
// symbolic part of the report (module and section of the fault, registers, the call stack with
// functions, files and lines, locals and parameters, the executable's globals) from the
// crashed process's snapshot, its maps, the ELF files and their DWARF, and reads values out of
// the crashed process with process_vm_readv, so a bad pointer costs a line, not the report.
#include <cxxabi.h>
#include <dwarf.h>
#include <elf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CrashReport.h"
#include "platform/CrashSnapshot.h"

namespace {

// The crashed process's snapshot is read from descriptor 3, and every section of the report is
// written to descriptor 4.
constexpr int kSnapshotFd = 3;
constexpr int kReportFd = 4;
// A stack line or the fault line is cut to this length, counting its closing "\r\n".
constexpr size_t kPartBytes = 1024;
// A symbol's line is cut to this length, counting its leading tab and closing "\r\n".
constexpr size_t kSymbolBytes = 2048;
// Bounds how deep TypeName and Strip follow DW_AT_type links.
constexpr int kMaxTypeDepth = 8;
// Bounds how far Value descends into nested members; deeper members get no value.
constexpr int kMaxMemberDepth = 3;
constexpr int kMaxNamespaceDepth = 4;
// A cap on globals listed, counted across all compilation units.
constexpr size_t kMaxGlobals = 5000;
constexpr size_t kCharPointerText = 31;

// The value is zero-padded to at least this many uppercase hex digits: Hex(0x2A, 16) gives
// "000000000000002A", and Hex(0x2A, 1) gives "2A".
std::string Hex(uint64_t v, int digits) {
    char b[32];
    std::snprintf(b, sizeof b, "%0*llX", digits, static_cast<unsigned long long>(v));
    return b;
}

std::string Cut(std::string s, size_t bytes) {
    if (s.size() > bytes) s.resize(bytes);
    return s;
}

// Retries partial writes until all text is out; on an error or a zero-byte write the rest is
// dropped silently, so a report descriptor that is gone never stops the helper.
void Emit(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(kReportFd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A name that is not mangled, such as a C function's, fails to demangle and comes back unchanged.
std::string Demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
}

struct Punt {};  // a value that cannot be read: the symbol's line says so

struct Section {
    unsigned index;
    uint64_t address, size;
};

struct Module {
    std::string path;
    // The load address of the module's first file-offset-0 mapping for a position-independent ELF,
    // else 0; subtracting it from a runtime address gives the address the ELF and DWARF use.
    uint64_t bias = 0;
    std::vector<Section> sections;
    // -1 when the file cannot be opened; the module is still cached, so it is never retried.
    int fd = -1;
    Dwarf* dwarf = nullptr;
};

class Helper {
public:
    // The snapshot is held by reference and must outlive the helper; the maps are read at once so
    // every later lookup works from the same list.
    explicit Helper(const CrashSnapshot& s) : s_(s) { ReadMaps(); }
    ~Helper() {
        // Each DWARF handle is ended before the descriptor it reads from is closed.
        for (auto& [path, m] : modules_) {
            if (m->dwarf) dwarf_end(m->dwarf);
            if (m->fd >= 0) close(m->fd);
        }
    }

    // Fault line, registers and plain stack come first; the locals and globals sections need the
    // executable's own DWARF, and without it the part just ends with a blank line.
    void Write() {
        WriteFaultAddress();
        WriteCrashRegisters(kReportFd, s_);
        WriteStack(false);
        Module* exe = ModuleByPath(executable_);
        if (!exe || !exe->dwarf) {
            Emit("\r\n");
            return;
        }
        Emit("========================\r\nLocal Variables And Parameters\r\n");
        WriteStack(true);
        Emit("========================\r\nGlobal Variables\r\n");
        WriteGlobals(*exe);
        Emit("\r\n");
    }

private:
    struct Mapping {
        uint64_t start, end, offset;
        std::string path;
    };

    // Each line reads "start-end perms offset dev inode path"; the path may contain spaces, so it
    // is taken as the rest of the line.
    void ReadMaps() {
        std::ifstream maps("/proc/" + std::to_string(s_.pid) + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream in(line);
            std::string range, perms, offset, dev, inode, path;
            in >> range >> perms >> offset >> dev >> inode;
            std::getline(in >> std::ws, path);
            // Anonymous mappings and pseudo-paths such as "[stack]" have no file to read symbols
            // from.
            if (path.empty() || path[0] != '/') continue;
            Mapping m{};
            m.start = std::strtoull(range.c_str(), nullptr, 16);
            m.end = std::strtoull(range.substr(range.find('-') + 1).c_str(), nullptr, 16);
            m.offset = std::strtoull(offset.c_str(), nullptr, 16);
            m.path = path;
            maps_.push_back(m);
        }
        char exe[4096];
        const std::string link = "/proc/" + std::to_string(s_.pid) + "/exe";
        // readlink does not terminate its result, so the length it returns is used.
        const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
        if (n > 0) executable_.assign(exe, static_cast<size_t>(n));
    }

    // Modules are opened on first use and cached by path, so each ELF is read once per report.
    Module* ModuleByPath(const std::string& path) {
        if (path.empty()) return nullptr;
        auto it = modules_.find(path);
        if (it != modules_.end()) return it->second.get();
        auto m = std::make_unique<Module>();
        m->path = path;
        uint64_t first = UINT64_MAX;
        for (const Mapping& map : maps_)
            if (map.path == path && map.offset == 0 && map.start < first) first = map.start;
        m->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m->fd >= 0) {
            Elf64_Ehdr eh{};
            if (pread(m->fd, &eh, sizeof eh, 0) == sizeof eh &&
                std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0) {
                // For example, a shared object mapped at 0x7F0000000000 with offset 0 gets that as
                // its bias, while a fixed-address executable keeps 0.
                m->bias = eh.e_type == ET_DYN && first != UINT64_MAX ? first : 0;
                ReadSections(*m, eh);
            }
            m->dwarf = dwarf_begin(m->fd, DWARF_C_READ);
        }
        Module* raw = m.get();
        modules_[path] = std::move(m);
        return raw;
    }

    static void ReadSections(Module& m, const Elf64_Ehdr& eh) {
        // Only 64-bit section headers are read, and the count is bounded so a damaged header
        // cannot ask for a huge buffer.
        if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096) return;
        std::vector<Elf64_Shdr> sh(eh.e_shnum);
        const ssize_t bytes = static_cast<ssize_t>(sh.size() * sizeof(Elf64_Shdr));
        if (pread(m.fd, sh.data(), static_cast<size_t>(bytes), static_cast<off_t>(eh.e_shoff)) !=
            bytes)
            return;
        // Index 0 is the null section; only sections that take memory at run time can hold an
        // address.
        for (unsigned i = 1; i < sh.size(); ++i)
            if (sh[i].sh_flags & SHF_ALLOC) m.sections.push_back({i, sh[i].sh_addr, sh[i].sh_size});
    }

    // The first mapping that contains the address wins; the maps hold only file-backed entries.
    Module* ModuleOf(uint64_t address) {
        for (const Mapping& map : maps_)
            if (address >= map.start && address < map.end) return ModuleByPath(map.path);
        return nullptr;
    }

    // "%02X:%016X %s": the section holding the address (1 = the first), its offset there, the
    // module; 00 and the offset from the module's base when no section holds it.
    std::string SectionText(uint64_t address) {
        Module* m = ModuleOf(address);
        if (!m) return "00:" + Hex(address, 16) + " ?";
        // For example, with bias 0x7F0000000000, the address 0x7F0000001234 is looked up as 0x1234
        // among the section addresses.
        const uint64_t at = address - m->bias;
        for (const Section& s : m->sections)
            if (at >= s.address && at < s.address + s.size)
                return Hex(s.index, 2) + ":" + Hex(at - s.address, 16) + " " + m->path;
        return "00:" + Hex(at, 16) + " " + m->path;
    }

    void WriteFaultAddress() {
        Emit(Cut("Fault address:  " + Hex(s_.ip, 16) + " " + SectionText(s_.ip), kPartBytes - 2) +
             "\r\n");
    }

    // The address to look a frame up by: a return address points behind its call.
    uint64_t LookupAddress(int frame) const {
        // A frame's pc after the first is a return address just past its call, so subtracting 1
        // keeps the lookup inside the call's function and line; for example, 0x401235 is looked up
        // as 0x401234.
        const uint64_t pc = s_.frames[frame].pc;
        return frame == 0 && s_.signal != 0 ? pc : pc - 1;
    }

    void WriteStack(bool locals) {
        Emit(
            "\r\nCall stack:\r\nAddress           Frame             Function            "
            "SourceFile\r\n");
        // frameCount is checked against the array bound again, so no frame is read outside it.
        for (int i = 0; i < s_.frameCount && i < CrashSnapshot::kMaxFrames; ++i) {
            const CrashSnapshot::Frame& f = s_.frames[i];
            std::string line = Hex(f.pc, 16) + "  " + Hex(f.cfa, 16) + "  ";
            Module* m = ModuleOf(f.pc);
            // DWARF lookups take the module-relative address.
            const uint64_t address = LookupAddress(i) - (m ? m->bias : 0);
            Dwarf_Die cu;
            const bool hasCu = m && m->dwarf && dwarf_addrdie(m->dwarf, address, &cu) != nullptr;
            char name[CrashSnapshot::kNameBytes + 1];
            // The snapshot's name may fill its field with no terminator, so a terminating byte is
            // added.
            std::memcpy(name, f.name, sizeof f.name);
            name[sizeof f.name] = '\0';
            uint64_t offset = f.offset;
            // A module loaded after start-up is named here, from its file.
            if (!name[0] && m &&
                CrashSymbolName(m->path.c_str(), m->bias, LookupAddress(i), name, sizeof name,
                                &offset))
                offset += f.pc - LookupAddress(i);
            if (name[0]) {
                line += Demangle(name) + "+" + Hex(offset, 1);
            } else {
                // Without a name, the line shows section, offset and module instead.
                line += SectionText(f.pc);
            }
            if (hasCu) {
                if (Dwarf_Line* l = dwarf_getsrc_die(&cu, address)) {
                    int number = 0;
                    dwarf_lineno(l, &number);
                    const char* file = dwarf_linesrc(l, nullptr, nullptr);
                    line +=
                        std::string("  ") + (file ? file : "?") + " line " + std::to_string(number);
                }
            }
            Emit(Cut(line, kPartBytes - 2) + "\r\n");
            if (locals) {
                // Locals are listed only for frames whose code has a compilation unit in DWARF;
                // each frame's block ends with a blank line either way.
                if (hasCu) WriteLocals(*m, cu, i, address);
                Emit("\r\n");
            }
        }
    }

    // ---- symbols

    static std::string NameOf(Dwarf_Die* die) {
        Dwarf_Attribute a;
        // The integrate form also follows DW_AT_abstract_origin and DW_AT_specification, so
        // inlined and out-of-class definitions still find their name.
        const char* n = dwarf_attr_integrate(die, DW_AT_name, &a) ? dwarf_formstring(&a) : nullptr;
        return n ? n : "";
    }

    static bool TypeOf(Dwarf_Die* die, Dwarf_Die* type) {
        Dwarf_Attribute a;
        return dwarf_attr_integrate(die, DW_AT_type, &a) && dwarf_formref_die(&a, type);
    }

    // Builds a C-like name from the DIE chain; for example, pointer to const to "char" gives
    // "const char*". A pointer with no target type reads as void.
    static std::string TypeName(Dwarf_Die* type, int depth = 0) {
        if (depth > kMaxTypeDepth) return "?";
        Dwarf_Die inner;
        const bool hasInner = TypeOf(type, &inner);
        switch (dwarf_tag(type)) {
            case DW_TAG_pointer_type:
                return (hasInner ? TypeName(&inner, depth + 1) : "void") + "*";
            case DW_TAG_reference_type:
            case DW_TAG_rvalue_reference_type:
                return (hasInner ? TypeName(&inner, depth + 1) : "?") + "&";
            case DW_TAG_const_type: {
                const std::string name = hasInner ? TypeName(&inner, depth + 1) : "void";
                // An existing "const " prefix is not repeated.
                return name.rfind("const ", 0) == 0 ? name
                                                    : "const " + name;  // a const array's elements
            }
            case DW_TAG_volatile_type:
                return "volatile " + (hasInner ? TypeName(&inner, depth + 1) : "void");
            case DW_TAG_array_type:
                return (hasInner ? TypeName(&inner, depth + 1) : "?") + "[]";
            default: {
                const std::string n = NameOf(type);
                return n.empty() ? "?" : n;
            }
        }
    }

    // Through typedefs and qualifiers to the type that says how the bytes read.
    static bool Strip(Dwarf_Die* type) {
        // Returns false when a typedef or qualifier has no target (such as const void) or the
        // chain is longer than the depth bound.
        for (int i = 0; i < kMaxTypeDepth; ++i) {
            const int tag = dwarf_tag(type);
            if (tag != DW_TAG_typedef && tag != DW_TAG_const_type && tag != DW_TAG_volatile_type &&
                tag != DW_TAG_restrict_type && tag != DW_TAG_atomic_type)
                return true;
            Dwarf_Die inner;
            if (!TypeOf(type, &inner)) return false;
            *type = inner;
        }
        return false;
    }

    static uint64_t SizeOf(Dwarf_Die* stripped) {
        // Pointers and references count as 8 bytes. A type whose size DWARF cannot give counts as
        // 0, and Value then prints no value for it.
        if (dwarf_tag(stripped) == DW_TAG_pointer_type ||
            dwarf_tag(stripped) == DW_TAG_reference_type)
            return 8;
        Dwarf_Word size = 0;
        return dwarf_aggregate_size(stripped, &size) == 0 ? size : 0;
    }

    static unsigned Encoding(Dwarf_Die* base) {
        Dwarf_Attribute a;
        Dwarf_Word e = 0;
        // An absent encoding reads as 0, which matches no DW_ATE_ value tested here.
        if (dwarf_attr(base, DW_AT_encoding, &a)) dwarf_formudata(&a, &e);
        return static_cast<unsigned>(e);
    }

    static bool IsCharPointer(Dwarf_Die* stripped) {
        if (dwarf_tag(stripped) != DW_TAG_pointer_type) return false;
        Dwarf_Die pointee;
        if (!TypeOf(stripped, &pointee) || !Strip(&pointee) ||
            dwarf_tag(&pointee) != DW_TAG_base_type)
            return false;
        const unsigned e = Encoding(&pointee);
        // Only one-byte character types count, so a wchar_t pointer prints as an address.
        return SizeOf(&pointee) == 1 &&
               (e == DW_ATE_signed_char || e == DW_ATE_unsigned_char || e == DW_ATE_UTF);
    }

    void Read(uint64_t address, void* out, size_t bytes) const {
        iovec local{out, bytes};
        iovec remote{reinterpret_cast<void*>(address), bytes};
        // A failed or short read throws Punt; SymbolLine turns it into a punting line, and
        // ReadText turns it into a shorter text.
        if (process_vm_readv(s_.pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(bytes))
            throw Punt{};
    }

    // Up to 31 characters of a string in the crashed process; false when its first byte is not
    // readable.
    bool ReadText(uint64_t address, std::string& text) const {
        text.clear();
        for (size_t i = 0; i < kCharPointerText; ++i) {
            char c = 0;
            try {
                Read(address + i, &c, 1);
            } catch (const Punt&) {
                // Text read before an unreadable byte is kept.
                return i > 0;
            }
            if (c == '\0') break;
            text += c;
        }
        return true;
    }

    std::string Value(Dwarf_Die* type, uint64_t address, int depth) const {
        Dwarf_Die t = *type;
        // A type that cannot be stripped gets its name but no value.
        if (!Strip(&t)) return "";
        const int tag = dwarf_tag(&t);
        if (tag == DW_TAG_structure_type || tag == DW_TAG_class_type || tag == DW_TAG_union_type) {
            // Past the depth bound, a struct gets its type name only.
            if (depth >= kMaxMemberDepth) return "";
            std::string out = "\r\n";
            Dwarf_Die member;
            if (dwarf_child(&t, &member) != 0) return out;
            do {
                // Inside a do-while, continue jumps to the sibling step, so skipped children do
                // not end the loop.
                if (dwarf_tag(&member) != DW_TAG_member) continue;
                Dwarf_Attribute a;
                Dwarf_Word offset = 0;
                // A member without a location (a union member) sits at offset 0; one whose
                // location is not a plain constant is skipped.
                if (dwarf_attr(&member, DW_AT_data_member_location, &a) &&
                    dwarf_formudata(&a, &offset) != 0)
                    continue;
                Dwarf_Die memberType;
                if (!TypeOf(&member, &memberType)) continue;
                // Members are indented one tab deeper per level, starting at two.
                out += std::string(static_cast<size_t>(depth) + 2, '\t') + "'" + NameOf(&member) +
                       "' " + TypeName(&memberType) +
                       Value(&memberType, address + offset, depth + 1) + "\r\n";
            } while (dwarf_siblingof(&member, &member) == 0);
            return out;
        }
        const uint64_t size = SizeOf(&t);
        const bool isFloat = tag == DW_TAG_base_type && Encoding(&t) == DW_ATE_float;
        // Arrays, long doubles and other odd-sized types get no value.
        if (size != 1 && size != 2 && size != 4 && size != 8)
            return "";  // no value for other lengths
        // v starts at 0, so a shorter value leaves its upper bytes zero; signed values print as
        // their bit pattern, so an int of -1 shows as FFFFFFFF.
        uint64_t v = 0;
        Read(address, &v, static_cast<size_t>(size));
        char buf[64];
        if (isFloat && size == 4) {
            float f;
            std::memcpy(&f, &v, 4);
            std::snprintf(buf, sizeof buf, " = %f", static_cast<double>(f));
            return buf;
        }
        if (isFloat && size == 8) {
            double d;
            std::memcpy(&d, &v, 8);
            std::snprintf(buf, sizeof buf, " = %lf", d);
            return buf;
        }
        std::string text;
        // A char pointer is shown as its text when the first byte is readable; a null or
        // unreadable one falls back to hex.
        if (size == 8 && IsCharPointer(&t) && v && ReadText(v, text)) return " = \"" + text + "\"";
        return " = " + Hex(v, 1);
    }

    // One symbol's line, cut at 2,048 bytes; "punting on symbol" when its value cannot be read.
    std::string SymbolLine(Dwarf_Die* die, const char* kind, uint64_t address) const {
        const std::string name = NameOf(die);
        std::string text = std::string(kind) + "'" + name + "'";
        try {
            Dwarf_Die type;
            // A symbol without a type is listed by name only.
            if (TypeOf(die, &type)) text += " " + TypeName(&type) + Value(&type, address, 0);
        } catch (const Punt&) {
            // The punting line has no leading tab, unlike a normal symbol line.
            return Cut("punting on symbol " + name, kSymbolBytes - 2) + "\r\n";
        }
        return "\t" + Cut(text, kSymbolBytes - 3) + "\r\n";
    }

    // Where a location expression puts a symbol in this frame; false for one held in a register
    // or one this reader does not evaluate.
    bool Locate(Dwarf_Attribute* attr, uint64_t pc, uint64_t frameBase, bool hasFrameBase,
                const Module& m, const CrashSnapshot::Frame& f, uint64_t& address) const {
        Dwarf_Op* expr = nullptr;
        size_t length = 0;
        // The location entry valid at pc is taken; only single-operation expressions are
        // evaluated.
        if (dwarf_getlocation_addr(attr, pc, &expr, &length, 1) != 1 || length != 1) return false;
        const Dwarf_Op& op = expr[0];
        switch (op.atom) {
            case DW_OP_fbreg:
                if (!hasFrameBase) return false;
                address = frameBase + static_cast<int64_t>(op.number);
                return true;
            case DW_OP_addr:
                // A static address is module-relative, so the bias is added.
                address = op.number + m.bias;
                return true;
            // In the x86-64 DWARF numbering, register 6 is rbp and register 7 is rsp, so these
            // cases use the unwound frame's rbp and sp.
            case DW_OP_breg6:
                address = f.rbp + static_cast<int64_t>(op.number);
                return true;
            case DW_OP_breg7:
                address = f.sp + static_cast<int64_t>(op.number);
                return true;
            default:
                return false;
        }
    }

    bool FrameBase(Dwarf_Die* function, uint64_t pc, const CrashSnapshot::Frame& f,
                   uint64_t& base) const {
        Dwarf_Attribute attr;
        Dwarf_Op* expr = nullptr;
        size_t length = 0;
        if (!dwarf_attr(function, DW_AT_frame_base, &attr) ||
            dwarf_getlocation_addr(&attr, pc, &expr, &length, 1) != 1 || length != 1)
            return false;
        switch (expr[0].atom) {
            // The CFA comes from the unwinder's snapshot; 0 there means none was recorded, so no
            // frame base is given.
            case DW_OP_call_frame_cfa:
                base = f.cfa;
                return f.cfa != 0;
            case DW_OP_reg6:
                base = f.rbp;
                return true;
            case DW_OP_breg6:
                base = f.rbp + static_cast<int64_t>(expr[0].number);
                return true;
            case DW_OP_reg7:
                base = f.sp;
                return true;
            case DW_OP_breg7:
                base = f.sp + static_cast<int64_t>(expr[0].number);
                return true;
            default:
                return false;
        }
    }

    void WriteLocals(Module& m, Dwarf_Die& cu, int frame, uint64_t pc) {
        Dwarf_Die* scopes = nullptr;
        // dwarf_getscopes lists scopes innermost first, from the block holding pc out to the
        // compilation unit.
        const int n = dwarf_getscopes(&cu, pc, &scopes);
        if (n <= 0) return;
        int function = -1;
        for (int k = 0; k < n && function < 0; ++k)
            if (dwarf_tag(&scopes[k]) == DW_TAG_subprogram) function = k;
        const CrashSnapshot::Frame& f = s_.frames[frame];
        uint64_t base = 0;
        // Without a frame base, fbreg locations fail in Locate, but register-based and static ones
        // still resolve.
        const bool hasBase = function >= 0 && FrameBase(&scopes[function], pc, f, base);
        // Parameters first (they belong to the function), then locals from the outer block in.
        for (int pass = 0; pass < 2; ++pass) {
            // Counting down from the function (or from the compilation unit when none is found)
            // walks outer scopes before inner ones.
            for (int k = function < 0 ? n - 1 : function; k >= 0; --k) {
                Dwarf_Die child;
                if (dwarf_child(&scopes[k], &child) != 0) continue;
                do {
                    const int tag = dwarf_tag(&child);
                    const bool parameter = tag == DW_TAG_formal_parameter;
                    // Pass 0 takes only parameters and pass 1 only variables; other children are
                    // skipped.
                    if ((pass == 0) != parameter || (!parameter && tag != DW_TAG_variable))
                        continue;
                    Dwarf_Attribute loc;
                    uint64_t address = 0;
                    if (!dwarf_attr_integrate(&child, DW_AT_location, &loc) ||
                        !Locate(&loc, pc, base, hasBase, m, f, address))
                        continue;  // optimised out or in a register
                    Emit(SymbolLine(&child, parameter ? "Parameter " : "Local ", address));
                } while (dwarf_siblingof(&child, &child) == 0);
            }
        }
        // The scope array comes from the heap and is released here.
        std::free(scopes);
    }

    void Globals(Module& m, Dwarf_Die* parent, int depth) {
        Dwarf_Die child;
        // Namespaces nest at most this deep; deeper ones are not searched.
        if (depth > kMaxNamespaceDepth || dwarf_child(parent, &child) != 0) return;
        do {
            // The cap is checked before each child, so the listing stops at 5,000 globals even
            // across units.
            if (globals_ >= kMaxGlobals) return;
            const int tag = dwarf_tag(&child);
            if (tag == DW_TAG_namespace) {
                Globals(m, &child, depth + 1);
                continue;
            }
            if (tag != DW_TAG_variable) continue;
            Dwarf_Attribute loc;
            Dwarf_Op* expr = nullptr;
            size_t length = 0;
            // Only variables at a fixed static address are listed; thread-locals and globals
            // described by other expressions are skipped.
            if (!dwarf_attr(&child, DW_AT_location, &loc) ||
                dwarf_getlocation(&loc, &expr, &length) != 0 || length != 1 ||
                expr[0].atom != DW_OP_addr)
                continue;
            Emit(SymbolLine(&child, "", expr[0].number + m.bias));
            ++globals_;
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    void WriteGlobals(Module& m) {
        Dwarf_Off offset = 0, next = 0;
        size_t header = 0;
        // Each unit's DIE sits right after its header, at offset plus header size.
        while (dwarf_nextcu(m.dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
            Dwarf_Die cu;
            if (dwarf_offdie(m.dwarf, offset + header, &cu)) Globals(m, &cu, 0);
            offset = next;
        }
    }

    const CrashSnapshot& s_;
    std::vector<Mapping> maps_;
    std::string executable_;
    std::map<std::string, std::unique_ptr<Module>> modules_;
    // Counts globals written so far, for the cap.
    size_t globals_ = 0;
};

}  // namespace

int RunCrashReportHelper() {
    auto s = std::make_unique<CrashSnapshot>();
    char* p = reinterpret_cast<char*>(s.get());
    size_t got = 0;
    // Reads may return part of the snapshot, so reading continues until all bytes arrive; an early
    // end or an error gives status 1 and writes nothing.
    while (got < sizeof *s) {
        const ssize_t n = read(kSnapshotFd, p + got, sizeof *s - got);
        if (n <= 0) return 1;
        got += static_cast<size_t>(n);
    }
    // The magic and frame count are checked before any field is used, so the frame loops stay
    // inside the array.
    if (s->magic != CrashSnapshot::kMagic || s->frameCount < 0 ||
        s->frameCount > CrashSnapshot::kMaxFrames)
        return 1;
    // Status 0 follows once Write returns, whatever Emit could deliver.
    Helper(*s).Write();
    return 0;
}
