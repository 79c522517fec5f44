% SPANWEAVE  Distance matrix between two point sets in one to three dimensions.
%
%   D = spanweave(firstPoints, secondPoints)
%
%   firstPoints   N x K real double matrix: one point per row, K = 0 to 3 coordinates.
%   secondPoints  M x K real double matrix with the same number of coordinates K.
%
%   D             N x M double matrix; D(j, i) is the distance from first point j to
%                 second point i:
%                   K = 1: the signed difference secondPoints(i) - firstPoints(j)
%                          (no absolute value);
%                   K = 2, 3: the Euclidean distance, computed as
%                          sqrt((dx^2 + dy^2) + dz^2), the planar squares added first;
%                   K = 0: zeros.
%
%   Inputs must be real, full (not sparse) double matrices with at most 2147483647
%   rows; other classes (single, integers, logical, char, cell, ...) are refused, and so
%   is a result of more than 2^60 - 1 elements (N * M), more than the host can count. An
%   array of more than two dimensions is read as a matrix of its first dimension by the
%   product of the others: ones(N, 1, 3) holds N points of 3 coordinates.
%
%   With K = 2 or 3 the squared differences are summed in double precision: a distance
%   beyond about 1.34e154 (sqrt(realmax)) comes out as Inf, since its square overflows, and
%   one below about 1.5e-154 loses digits (below about 1e-162 it may come out as 0).
%
%   Example:
%     D = spanweave([0 0; 3 4], [0 0; 1 0])
%     % D = [0 1; 5 4.4721]
%     spanweave([1; 4], [10; 20; 30])
%     % ans = [9 19 29; 6 16 26]

% The computation is done by the compiled module spanweave.mex; this file only holds its help.
