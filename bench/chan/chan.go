// The channel benchmark of chan.qk in Go: messages per second through an
// unbuffered and a 1024-buffered channel between two goroutines, and a ring
// of 1,000 goroutines passing a token 100,000 times.
// Usage: CHAN_BENCH=unbuffered|buffered|ring|all go run bench/chan/chan.go
package main

import (
	"fmt"
	"os"
	"runtime"
	"time"
)

func pass(label string, capacity, n int) {
	c := make(chan int, capacity)
	t0 := time.Now()
	go func() {
		for i := 0; i < n; i++ {
			c <- i
		}
		close(c)
	}()
	got := 0
	for range c {
		got++
	}
	s := time.Since(t0).Seconds()
	if got != n {
		panic("lost messages")
	}
	fmt.Printf("%s: %d messages in %.3f s, %.0f messages/s\n", label, n, s, float64(n)/s)
}

// The memory of goroutine stacks, in KiB.
func stackKB() uint64 {
	var m runtime.MemStats
	runtime.ReadMemStats(&m)
	return m.StackInuse / 1024
}

func ring(blocks, hops int) {
	chans := make([]chan int, blocks)
	for i := range chans {
		chans[i] = make(chan int)
	}
	done := make(chan int, 1)
	before := stackKB()
	for i := 0; i < blocks; i++ {
		in, out := chans[i], chans[(i+1)%blocks]
		go func() {
			for {
				v := <-in
				if v == hops {
					done <- v
					return
				}
				out <- v + 1
			}
		}()
	}
	time.Sleep(500 * time.Millisecond)
	parked := stackKB() - before
	t0 := time.Now()
	chans[0] <- 0
	<-done
	s := time.Since(t0).Seconds()
	fmt.Printf("ring: %d goroutines, %d passes in %.3f s, %.0f passes/s; %.1f KiB of stack per parked goroutine\n",
		blocks, hops, s, float64(hops)/s, float64(parked)/float64(blocks))
}

func main() {
	mode := os.Getenv("CHAN_BENCH")
	if mode == "" {
		mode = "all"
	}
	if mode == "unbuffered" || mode == "all" {
		pass("unbuffered", 0, 200000)
	}
	if mode == "buffered" || mode == "all" {
		pass("buffered 1024", 1024, 2000000)
	}
	if mode == "ring" || mode == "all" {
		ring(1000, 100000)
	}
}
