#pragma once

// The pure geometry and weighting of the transition base: where a source picture of a given
// aspect sits in the output frame, and how bright each picture is at a cross-fader position.
// Stateless; callable from any thread.
class CrossfadeMath {
public:
    // Fits a quad for source aspect a in output aspect o. The quad is centred on (0.5, 0.5)
    // and its y extent may exceed the unit square. An aspect that is 0, negative or not
    // finite leaves the four outputs unchanged and answers false.
    static bool FitQuad(float a, float o, float& x0, float& y0, float& x1, float& y1);

    // Weights of the crossfade for levels L and R (already in [0, 1]) at position p in
    // [0, 1]; a picture that is not visible leaves the other's weight at its level.
    static void Weights(double L, double R, double p, bool leftVisible, bool rightVisible,
                        double& leftWeight, double& rightWeight);
};
