#pragma once
// Base classes of the GIF object tree: items that read and write their own bytes, and the
// owning lists that hold them.

#include "gif/gifbase.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace gif {

class GIFImage;

class TGIFItem : public TGIFPersistent {
public:
    explicit TGIFItem(GIFImage* image) : image_(image) {}

    GIFImage* Image() const { return image_; }
    // The GIF version the item needs: 1 = "87a", 2 = "89a".
    virtual int GetVersion() const { return 1; }
    // Forwards to the owning image with this item as the sender.
    void Warning(int severity, const char* message);
    virtual void SaveToStream(GIFStream& stream) = 0;
    virtual void LoadFromStream(GIFStream& stream) = 0;

private:
    GIFImage* image_;
};

class TGIFListBase : public TGIFPersistent {
public:
    explicit TGIFListBase(GIFImage* image) : image_(image) {}
    GIFImage* Image() const { return image_; }
    // Forwards to the owning image with this list as the sender.
    void Warning(int severity, const char* message);

private:
    GIFImage* image_;
};

// An ordered list of owned items.
template <class T> class TGIFList : public TGIFListBase {
public:
    using TGIFListBase::TGIFListBase;
    ~TGIFList() override { Clear(); }

    T& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
    int Count() const { return static_cast<int>(items_.size()); }
    int Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        return Count() - 1;
    }
    void Delete(int index) {
        auto item = std::move(items_.at(static_cast<std::size_t>(index)));
        items_.erase(items_.begin() + index);
    }
    // Frees the items from the front.
    void Clear() {
        auto old = std::move(items_);
        items_.clear();
        for (auto& item : old)
            item.reset();
    }
    virtual void SaveToStream(GIFStream& stream) {
        for (auto& item : items_)
            item->SaveToStream(stream);
    }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::unique_ptr<T>> items_;
};

} // namespace gif
