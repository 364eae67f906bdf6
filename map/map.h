#pragma once
// The ring map widget: finished map, live preview and welcome state.
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Widget.H>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "map/ring_layout.h"
#include "scan/tree.h"

namespace dunmere {

class App;

class Map : public Fl_Widget {
public:
    Map(int x, int y, int w, int h, App* app);
    ~Map() override;
    void draw() override;
    int handle(int event) override;
    void resetView();

    // Hit tests (window coordinates); all-ones for nothing.
    NodeId nodeAt(int x, int y) const;

    App* app;
    double centerX = 0.0, centerY = 0.0;
    double centerRadius = 66.0;
    double ringWidth = 22.0;
    int chartRight = 0;
    int listTop = 0, listRows = 0, listOffset = 0;
    NodeId hoveredNode = NoNode;
    bool hoveredGroup = false;
    std::uint64_t hoveredGroupSize = 0;
    std::uint64_t hoveredGroupCount = 0;
    std::vector<Segment> segments;

    // Ring image cache and its key.
    std::vector<std::uint8_t> ringPixels;
    Fl_RGB_Image* ringImage = nullptr;
    const Tree* cacheTree = nullptr;
    NodeId cacheRoot = NoNode;
    NodeId cacheHovered = NoNode;
    bool cacheGroup = false;
    std::uint64_t cacheGroupSize = 0, cacheGroupCount = 0;
    int cacheDepth = 0, cachePixels = 0;
    double cacheRadius = 0.0, cacheFactor = 0.0;
    std::uint32_t cachePanel = 0;   // panel colour the image was rendered over

    // Live preview cache.
    std::uint64_t previewHash = 0;
    std::vector<std::uint8_t> previewPixels;
    Fl_RGB_Image* previewImage = nullptr;
    std::unordered_map<std::string, double> previewWeights;
};

// The first segment whose ring and angle contain the polar point, or nullptr.
const Segment* segmentAt(const std::vector<Segment>& segments, double r, double theta, double centreRadius,
                         double ringWidth);
NodeId nodeAtPolar(const std::vector<Segment>& segments, double r, double theta, double centreRadius,
                   double ringWidth);

}  // namespace dunmere
