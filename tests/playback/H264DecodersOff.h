#pragma once
// Ranks every installed H.264 decoder NONE for the life of the guard (so decodebin finds none)
// and puts the ranks back at its end: later tests in the process decode H.264 again.
// Threads: the test's own; GStreamer must be started.

#include <gst/gst.h>

#include <utility>
#include <vector>

class H264DecodersOff {
public:
    H264DecodersOff() {
        GList* decoders = gst_element_factory_list_get_elements(
            GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_NONE);
        GstCaps* h264 = gst_caps_from_string("video/x-h264");
        GList* fitting = gst_element_factory_list_filter(decoders, h264, GST_PAD_SINK, FALSE);
        for (GList* l = fitting; l; l = l->next) {
            auto* feature = GST_PLUGIN_FEATURE(l->data);
            saved_.emplace_back(GST_PLUGIN_FEATURE(gst_object_ref(feature)),
                                gst_plugin_feature_get_rank(feature));
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
        }
        gst_plugin_feature_list_free(fitting);
        gst_plugin_feature_list_free(decoders);
        gst_caps_unref(h264);
    }
    ~H264DecodersOff() {
        for (auto& [feature, rank] : saved_) {
            gst_plugin_feature_set_rank(feature, rank);
            gst_object_unref(feature);
        }
    }
    H264DecodersOff(const H264DecodersOff&) = delete;
    H264DecodersOff& operator=(const H264DecodersOff&) = delete;
    bool Any() const { return !saved_.empty(); }

private:
    std::vector<std::pair<GstPluginFeature*, guint>> saved_;
};
