#pragma once
// Extension blocks that precede a frame: graphic control, plain text, comment and application
// extensions, and the two registries that choose a block's class while reading.

#include "gif/gifitem.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace gif {

class TGIFSubImage;
class TGIFExtension;

// A class of extension, as the registries hold it.
struct TGIFExtensionClass {
    const char* Name;
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage& frame);
    // May look further into the stream for a more specific class; nullptr: the class itself.
    const TGIFExtensionClass* (*ResolveClass)(GIFStream& stream);
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage& frame);

    TGIFSubImage& Frame() const { return frame_; }
    virtual std::uint8_t GetLabel() const = 0;
    virtual const TGIFExtensionClass& ClassType() const = 0;
    int GetVersion() const override { return 2; }

    // "!", the label, then the body.
    void SaveToStream(GIFStream& stream) override;
    // Checks "!" and the label, then reads the body.
    void LoadFromStream(GIFStream& stream) override;

protected:
    virtual void SaveBody(GIFStream& stream) = 0;
    virtual void LoadBody(GIFStream& stream) = 0;

private:
    TGIFSubImage& frame_;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    static constexpr std::uint8_t Label = 0xF9;
    static const TGIFExtensionClass Class;

    explicit TGIFGraphicControlExtension(TGIFSubImage& frame);
    ~TGIFGraphicControlExtension() override;

    std::uint8_t GetLabel() const override { return Label; }
    const TGIFExtensionClass& ClassType() const override { return Class; }

    std::uint8_t Packed() const { return data_[1]; }
    bool Transparent() const { return (data_[1] & 1) != 0; }
    int Disposal() const { return (data_[1] >> 2) & 7; }
    std::uint16_t Delay() const { return readLE16(&data_[2]); }
    std::uint8_t TransparentColorIndex() const { return data_[4]; }

    void SetTransparent(bool value);
    void SetDisposal(int value);
    void SetDelay(std::uint16_t value) { writeLE16(&data_[2], value); }
    // An index not below the count of a non-empty active colour map warns "Invalid color index"
    // and stores 0.
    void SetTransparentColorIndex(int index);

    // The 6 bytes after the label: block size, packed fields, delay, index, terminator.
    const std::array<std::uint8_t, 6>& Data() const { return data_; }

protected:
    void SaveBody(GIFStream& stream) override;
    void LoadBody(GIFStream& stream) override;

private:
    std::array<std::uint8_t, 6> data_{4, 0, 0, 0, 0, 0};
};

class TGIFTextExtension : public TGIFExtension {
public:
    static constexpr std::uint8_t Label = 0x01;
    static const TGIFExtensionClass Class;

    explicit TGIFTextExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    std::uint8_t GetLabel() const override { return Label; }
    const TGIFExtensionClass& ClassType() const override { return Class; }

    // Block size, grid left, top, width, height, cell width and height, foreground and
    // background colour indices.
    std::array<std::uint8_t, 13>& Data() { return data_; }
    StringList Text;

protected:
    void SaveBody(GIFStream& stream) override;
    void LoadBody(GIFStream& stream) override;

private:
    std::array<std::uint8_t, 13> data_{12};
};

class TGIFCommentExtension : public TGIFExtension {
public:
    static constexpr std::uint8_t Label = 0xFE;
    static const TGIFExtensionClass Class;

    explicit TGIFCommentExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    std::uint8_t GetLabel() const override { return Label; }
    const TGIFExtensionClass& ClassType() const override { return Class; }

    StringList Text;

protected:
    void SaveBody(GIFStream& stream) override;
    void LoadBody(GIFStream& stream) override;
};

using TGIFIdentifier = std::array<std::uint8_t, 11>;
TGIFIdentifier makeIdentifier(const char (&text)[12]);

class TGIFApplicationExtension : public TGIFExtension {
public:
    static constexpr std::uint8_t Label = 0xFF;
    static const TGIFExtensionClass Class;

    explicit TGIFApplicationExtension(TGIFSubImage& frame) : TGIFExtension(frame) {}
    std::uint8_t GetLabel() const override { return Label; }
    const TGIFExtensionClass& ClassType() const override { return Class; }

    // 8-byte application identifier and 3-byte authentication code.
    TGIFIdentifier Identifier{};

    // The data sub-blocks after the identifier, with their terminator.
    virtual void SaveData(GIFStream& stream);
    virtual void LoadData(GIFStream& stream);

protected:
    void SaveBody(GIFStream& stream) override;
    void LoadBody(GIFStream& stream) override;
};

// One data sub-block.
struct TGIFBlock {
    std::vector<std::uint8_t> Data;
    std::uint8_t Size() const { return static_cast<std::uint8_t>(Data.size()); }
};

// An application extension nobody registered: kept as raw sub-blocks.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    static const TGIFExtensionClass Class;

    explicit TGIFUnknownAppExtension(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {}
    const TGIFExtensionClass& ClassType() const override { return Class; }

    std::vector<TGIFBlock> Blocks;

    void SaveData(GIFStream& stream) override;
    void LoadData(GIFStream& stream) override;
};

// The looping extension ("NETSCAPE2.0", also read as "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    static const TGIFExtensionClass Class;

    explicit TGIFAppExtNSLoop(TGIFSubImage& frame);
    const TGIFExtensionClass& ClassType() const override { return Class; }

    std::uint16_t Loops = 0;

    void SaveData(GIFStream& stream) override;
    void LoadData(GIFStream& stream) override;
};

// Label -> class; looked up from the last entry to the first.
class TExtensionList {
public:
    static TExtensionList& Instance();
    void Register(const TGIFExtensionClass& cls, std::uint8_t label);
    const TGIFExtensionClass* Find(std::uint8_t label) const;

private:
    TExtensionList();
    std::vector<std::pair<const TGIFExtensionClass*, std::uint8_t>> entries_;
};

// Application identifier (all 11 bytes) -> class; looked up from the last entry to the first.
class TAppExtensionList {
public:
    static TAppExtensionList& Instance();
    void Register(const TGIFExtensionClass& cls, const TGIFIdentifier& identifier);
    const TGIFExtensionClass* Find(const TGIFIdentifier& identifier) const;

private:
    TAppExtensionList();
    std::vector<std::pair<const TGIFExtensionClass*, TGIFIdentifier>> entries_;
};

// With the stream after "!": the class for the block that follows, or nullptr. The stream
// position is restored.
const TGIFExtensionClass* FindExtensionClass(GIFStream& stream);

class TGIFExtensionList : public TGIFList<TGIFExtension> {
public:
    explicit TGIFExtensionList(GIFImage* image) : TGIFList(image) {}
    // The extension blocks up to the next "," or ";"; the stream is left at that byte.
    void LoadFromStream(GIFStream& stream, TGIFSubImage& frame);
};

} // namespace gif
