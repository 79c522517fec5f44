// Distance matrices between two point sets, on plain column-major double arrays.
//
// `firstPoints` holds `firstCount` points, coordinate c of point r at [r + c * firstCount];
// `secondPoints` likewise holds `secondCount` points. Each kernel writes the value for first
// point j and second point i to `distances`[j + i * firstCount], one column per second point, so
// `distances` must hold firstCount * secondCount doubles and must not overlap either input.
// Nothing is read or written when either count is 0 or less.
//
// Results are those of the plain scalar formula in double precision, with the IEEE square root,
// bit for bit, whatever the vector width the compiler chose.
#ifndef BRINDLECOVE_DISTANCE_DISTMAT_H_
#define BRINDLECOVE_DISTANCE_DISTMAT_H_

#include <cstdint>

// One coordinate: the signed difference, second point minus first point.
void calcDistMatrix1D(double* distances, const double* firstPoints, const double* secondPoints,
                      int32_t firstCount, int32_t secondCount);

// Two coordinates: sqrt(dx * dx + dy * dy).
void calcDistMatrix2D(double* distances, const double* firstPoints, const double* secondPoints,
                      int32_t firstCount, int32_t secondCount);

// Three coordinates: sqrt((dx * dx + dy * dy) + dz * dz), the planar squares added first.
void calcDistMatrix3D(double* distances, const double* firstPoints, const double* secondPoints,
                      int32_t firstCount, int32_t secondCount);

#endif  // BRINDLECOVE_DISTANCE_DISTMAT_H_
