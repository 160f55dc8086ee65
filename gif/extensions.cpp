/*
 * Reads and writes the extension blocks that precede a frame, and picks the class for each block
 * while reading. Each class has a static descriptor that pairs a factory with an optional
 * resolver. FindExtensionClass looks up the label in a registry, then lets resolvers read further
 * for a more specific class, and finally rewinds so that the chosen class's LoadFromStream reads
 * the whole block from its "!". The graphic control extension keeps the frame's
 * GraphicControlExtension pointer and HasTransparency flag in step with its packed byte.
 * Application extensions read an identifier and pass the sub-blocks to SaveData and LoadData
 * overrides.
 */
#include "gif/extensions.h"

#include "gif/gifmodel.h"

#include <cstring>

namespace gif {

namespace {

template <class T> std::unique_ptr<TGIFExtension> create(TGIFSubImage& frame) {
    return std::make_unique<T>(frame);
}

// Called with the stream on the block-size byte. Size 10 skips the identifier and gives the
// unknown class, or nullptr when fewer than 10 bytes remain. Size 11 or more compares only the
// first 11 bytes with the registry. A size below 10, or a short identifier read, gives the base
// class; its LoadBody then raises, and returning the base class again ends the loop in
// FindExtensionClass.
const TGIFExtensionClass* resolveApplication(GIFStream& stream) {
    const int size = stream.get();
    if (size < 0)
        return nullptr;
    if (size == 10) {
        return stream.skip(10) == 10 ? &TGIFUnknownAppExtension::Class : nullptr;
    }
    if (size >= 11) {
        TGIFIdentifier id;
        if (stream.read(id.data(), id.size()) == id.size()) {
            const auto* cls = TAppExtensionList::Instance().Find(id);
            return cls ? cls : &TGIFUnknownAppExtension::Class;
        }
    }
    return &TGIFApplicationExtension::Class;
}

} // namespace

// Only the application descriptor has a resolver; each other class is final once its label is
// found.
const TGIFExtensionClass TGIFGraphicControlExtension::Class{
    "TGIFGraphicControlExtension", &create<TGIFGraphicControlExtension>, nullptr};
const TGIFExtensionClass TGIFTextExtension::Class{"TGIFTextExtension", &create<TGIFTextExtension>,
                                                  nullptr};
const TGIFExtensionClass TGIFCommentExtension::Class{"TGIFCommentExtension",
                                                     &create<TGIFCommentExtension>, nullptr};
const TGIFExtensionClass TGIFApplicationExtension::Class{
    "TGIFApplicationExtension", &create<TGIFApplicationExtension>, &resolveApplication};
const TGIFExtensionClass TGIFUnknownAppExtension::Class{"TGIFUnknownAppExtension",
                                                        &create<TGIFUnknownAppExtension>, nullptr};
const TGIFExtensionClass TGIFAppExtNSLoop::Class{"TGIFAppExtNSLoop", &create<TGIFAppExtNSLoop>,
                                                 nullptr};

// Copies 11 bytes, so the literal's terminating NUL is not part of the identifier.
TGIFIdentifier makeIdentifier(const char (&text)[12]) {
    TGIFIdentifier id;
    std::memcpy(id.data(), text, id.size());
    return id;
}

// --- TGIFExtension

TGIFExtension::TGIFExtension(TGIFSubImage& frame) : TGIFItem(frame.Image()), frame_(frame) {}

void TGIFExtension::SaveToStream(GIFStream& stream) {
    const std::uint8_t head[2] = {'!', GetLabel()};
    stream.write(head, 2);
    SaveBody(stream);
}

// The stream must be on the "!" itself, which is why the list loader steps back one byte before
// calling this.
void TGIFExtension::LoadFromStream(GIFStream& stream) {
    std::uint8_t head[2];
    ReadCheck(stream, head, 2);
    if (head[0] != '!')
        RaiseGIFError(msg::InvalidIntroducer);
    if (head[1] != GetLabel())
        RaiseGIFError(msg::ExtensionMismatch);
    LoadBody(stream);
}

// --- graphic control

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage& frame)
    : TGIFExtension(frame) {
    // Only the first graphic control extension made for a frame becomes the frame's own; later
    // ones do not replace it.
    if (!frame.GraphicControlExtension)
        frame.GraphicControlExtension = this;
}

// Any transparent instance clears the frame's flag here, but the frame's pointer is cleared only
// when it still names this object.
TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (Transparent())
        Frame().HasTransparency = false;
    if (Frame().GraphicControlExtension == this)
        Frame().GraphicControlExtension = nullptr;
}

// Bit 0 of the packed byte. Setting it also raises the frame's HasTransparency; clearing it leaves
// that flag as it was.
void TGIFGraphicControlExtension::SetTransparent(bool value) {
    data_[1] = static_cast<std::uint8_t>(value ? data_[1] | 1 : data_[1] & ~1);
    if (value)
        Frame().HasTransparency = true;
}

// Disposal takes bits 2 to 4, and the value is masked to 3 bits: 9 becomes 1, which sets 0x04.
void TGIFGraphicControlExtension::SetDisposal(int value) {
    data_[1] = static_cast<std::uint8_t>((data_[1] & ~0x1C) | ((value & 7) << 2));
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int index) {
    const int count = Frame().ActiveColorMap().Count();
    // The range check applies only when the active map has colours: with 4 colours, index 4 warns
    // and stores 0. With an empty map, any index is stored truncated to a byte.
    if (count > 0 && (index < 0 || index >= count)) {
        Warning(1, msg::InvalidColorIndex);
        index = 0;
    }
    data_[4] = static_cast<std::uint8_t>(index);
}

void TGIFGraphicControlExtension::SaveBody(GIFStream& stream) {
    stream.write(data_.data(), data_.size());
}

// All 6 bytes are taken as read, so the size byte and terminator are kept and saved unchecked.
void TGIFGraphicControlExtension::LoadBody(GIFStream& stream) {
    ReadCheck(stream, data_.data(), data_.size());
    if (Transparent())
        Frame().HasTransparency = true;
}

// --- plain text and comment

void TGIFTextExtension::SaveBody(GIFStream& stream) {
    stream.write(data_.data(), data_.size());
    WriteSubBlocks(stream, Text);
}

void TGIFTextExtension::LoadBody(GIFStream& stream) {
    ReadCheck(stream, data_.data(), data_.size());
    ReadSubBlocks(stream, Text);
}

void TGIFCommentExtension::SaveBody(GIFStream& stream) {
    WriteSubBlocks(stream, Text);
}

void TGIFCommentExtension::LoadBody(GIFStream& stream) {
    ReadSubBlocks(stream, Text);
}

// --- application

void TGIFApplicationExtension::SaveBody(GIFStream& stream) {
    // The size is always written as 11. A block loaded with size 10 is saved with an 11th
    // identifier byte of 0, and the skipped bytes of a longer block are lost.
    WriteByte(stream, 11);
    stream.write(Identifier.data(), Identifier.size());
    SaveData(stream);
}

void TGIFApplicationExtension::LoadBody(GIFStream& stream) {
    const int size = ReadByte(stream);
    // Zeroed first so that a 10-byte identifier leaves its last byte 0.
    Identifier.fill(0);
    if (size < 10)
        RaiseGIFError(msg::UnsupportedAppBlockSize);
    if (size == 10) {
        ReadCheck(stream, Identifier.data(), 10);
    } else {
        ReadCheck(stream, Identifier.data(), 11);
        // Bytes of a longer block are skipped.
        const std::size_t extra = static_cast<std::size_t>(size - 11);
        if (stream.skip(extra) != extra)
            RaiseGIFError(msg::PrematureEnd);
    }
    LoadData(stream);
}

// Blocks of a size this class cannot read never get here (the load fails before); a block
// terminator keeps a file written from a hand-made instance valid.
void TGIFApplicationExtension::SaveData(GIFStream& stream) {
    WriteByte(stream, 0);
}

void TGIFApplicationExtension::LoadData(GIFStream&) {
    RaiseGIFError(msg::InvalidData);
}

void TGIFUnknownAppExtension::SaveData(GIFStream& stream) {
    for (const auto& block : Blocks) {
        // Size() truncates to a byte; loaded blocks are at most 255 bytes, so they round-trip.
        WriteByte(stream, block.Size());
        stream.write(block.Data.data(), block.Data.size());
    }
    WriteByte(stream, 0);
}

void TGIFUnknownAppExtension::LoadData(GIFStream& stream) {
    Blocks.clear();
    for (;;) {
        const int size = stream.get();
        // A 0 terminator and the end of the stream both end the list without an error.
        if (size <= 0)
            break;
        TGIFBlock block;
        block.Data.resize(static_cast<std::size_t>(size));
        ReadCheck(stream, block.Data.data(), block.Data.size());
        Blocks.push_back(std::move(block));
    }
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {
    // Default for new instances only; LoadBody overwrites it, so one read as "ANIMEXTS1.0" keeps
    // that identifier.
    Identifier = makeIdentifier("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::SaveData(GIFStream& stream) {
    // One 3-byte sub-block with id 1 and the loop count in little-endian order, then the
    // terminator. For example, Loops 300 gives 2C 01.
    const std::uint8_t data[5] = {3, 1, static_cast<std::uint8_t>(Loops & 0xFF),
                                  static_cast<std::uint8_t>(Loops >> 8), 0};
    stream.write(data, sizeof data);
}

void TGIFAppExtNSLoop::LoadData(GIFStream& stream) {
    // Only that exact layout is accepted; any other size, id or extra sub-block raises
    // InvalidData.
    if (ReadByte(stream) != 3)
        RaiseGIFError(msg::InvalidData);
    if (ReadByte(stream) != 1)
        RaiseGIFError(msg::InvalidData);
    std::uint8_t loops[2];
    ReadCheck(stream, loops, 2);
    Loops = readLE16(loops);
    if (ReadByte(stream) != 0)
        RaiseGIFError(msg::InvalidData);
}

// --- registries

TExtensionList::TExtensionList() {
    // Find searches from the last entry, so a later Register with the same label overrides these.
    Register(TGIFTextExtension::Class, TGIFTextExtension::Label);
    Register(TGIFGraphicControlExtension::Class, TGIFGraphicControlExtension::Label);
    Register(TGIFCommentExtension::Class, TGIFCommentExtension::Label);
    Register(TGIFApplicationExtension::Class, TGIFApplicationExtension::Label);
}

TExtensionList& TExtensionList::Instance() {
    // Built on first use.
    static TExtensionList list;
    return list;
}

void TExtensionList::Register(const TGIFExtensionClass& cls, std::uint8_t label) {
    entries_.emplace_back(&cls, label);
}

const TGIFExtensionClass* TExtensionList::Find(std::uint8_t label) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->second == label)
            return it->first;
    return nullptr;
}

TAppExtensionList::TAppExtensionList() {
    // Both identifiers map to the same class.
    Register(TGIFAppExtNSLoop::Class, makeIdentifier("NETSCAPE2.0"));
    Register(TGIFAppExtNSLoop::Class, makeIdentifier("ANIMEXTS1.0"));
}

TAppExtensionList& TAppExtensionList::Instance() {
    static TAppExtensionList list;
    return list;
}

void TAppExtensionList::Register(const TGIFExtensionClass& cls, const TGIFIdentifier& identifier) {
    entries_.emplace_back(&cls, identifier);
}

const TGIFExtensionClass* TAppExtensionList::Find(const TGIFIdentifier& identifier) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->second == identifier)
            return it->first;
    return nullptr;
}

const TGIFExtensionClass* FindExtensionClass(GIFStream& stream) {
    // The position is recorded at the label byte, after the "!" that the caller has read.
    const std::int64_t start = stream.position();
    const TGIFExtensionClass* cls = nullptr;
    const int label = stream.get();
    if (label >= 0)
        cls = TExtensionList::Instance().Find(static_cast<std::uint8_t>(label));
    // Each resolution step reads further; a class that resolves to itself ends the chain.
    for (int step = 0; cls && cls->ResolveClass && step < 8; ++step) {
        const TGIFExtensionClass* next = cls->ResolveClass(stream);
        if (next == cls)
            break;
        cls = next;
    }
    // Rewinding lets the chosen class read its block from the start, however far the resolvers
    // read.
    stream.seek(start);
    return cls;
}

// --- list

void TGIFExtensionList::LoadFromStream(GIFStream& stream, TGIFSubImage& frame) {
    int b = stream.get();
    if (b < 0)
        return;
    // A "," begins an image descriptor and a ";" is the trailer. Any other byte that is not "!"
    // warns and stops the loop.
    while (b != ',' && b != ';') {
        if (b != '!') {
            Warning(1, msg::InvalidIntroducer);
            break;
        }
        const TGIFExtensionClass* cls = FindExtensionClass(stream);
        if (!cls)
            RaiseGIFError(msg::UnknownExtension);
        // Back onto the "!" that LoadFromStream checks.
        stream.seekRelative(-1);
        auto extension = cls->Create(frame);
        extension->LoadFromStream(stream);
        Add(std::move(extension));
        b = stream.get();
        // At the end of the stream, nothing is stepped back.
        if (b < 0)
            return;
    }
    stream.seekRelative(-1);
}

} // namespace gif
